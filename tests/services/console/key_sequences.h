// Bytes that keyboards send and the keys they are: one table for the
// decoder, the editor on a pipe and the editor on a terminal.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace mxk::test {

struct KeySequence {
    const char* name;
    std::string bytes;
    // The keys decoded: a character as itself ("\r" for Enter), "esc" for
    // Escape, "*" for a key of several bytes; "(settled)" marks the key that
    // the end of the input or the wait for a lone ESC gives.
    std::vector<std::string> keys;

    // No character among its keys: in the editor it must do nothing at all.
    bool inert() const {
        return std::all_of(keys.begin(), keys.end(), [](const std::string& key) { return key.starts_with("*"); });
    }
};

inline const std::vector<KeySequence>& key_sequences() {
    static const std::vector<KeySequence> table = {
        {"Down ends in B", "\x1b[B", {"*"}},
        {"Up, Left", "\x1b[A\x1b[D", {"*", "*"}},
        {"F4 (SS3) ends in S", "\x1bOS", {"*"}},
        {"Shift-F4 on xterm", "\x1bO2S", {"*"}},
        {"Shift-F2 on xterm", "\x1bO2Q", {"*"}},
        {"Shift-F3 on xterm", "\x1bO2R", {"*"}},
        {"SS3 with two parameters", "\x1bO1;2S", {"*"}},
        {"Shift-F4 (CSI)", "\x1b[1;2S", {"*"}},
        {"Ctrl-Down", "\x1b[1;5B", {"*"}},
        {"Delete", "\x1b[3~", {"*"}},
        {"F5", "\x1b[15~", {"*"}},
        {"Ctrl-F5, then q", "\x1b[15;5~q", {"*", "q"}},
        {"an intermediate byte before the final", "\x1b[ S", {"*"}},
        {"two intermediate bytes", "\x1b[1 !Q", {"*"}},
        {"a private parameter", "\x1b[?1;2S", {"*"}},
        {"Linux console F1, then 2", "\x1b[[A2", {"*", "2"}},
        {"Linux console F4", "\x1b[[D", {"*"}},
        {"Alt-b", "\x1b" "b", {"*"}},
        {"Alt-S", "\x1bS", {"*"}},
        {"Alt-1", "\x1b" "1", {"*"}},
        {"keys around a sequence", "1\x1b[Bs", {"1", "*", "s"}},
        {"Escape, then Down", "\x1b\x1b[B", {"esc", "*"}},
        {"a sequence cut off by the next", "\x1b[\x1b[B", {"*", "*"}},
        {"a byte no sequence holds", "\x1b[2\x80S", {"*"}},
        {"a sequence cancelled by CAN", "\x1b[2\x18q", {"*", "q"}},
        {"CSI cut off by the end", "\x1b[", {"* (settled)"}},
        {"CSI with parameters cut off", "\x1b[1;2", {"* (settled)"}},
        {"SS3 cut off by the end", "\x1bO", {"* (settled)"}},
        {"a lone ESC", "\x1b", {"esc (settled)"}},
        {"Enter as CR, LF and CR LF", "1\r\n2\n\n\r\r", {"1", "\r", "2", "\r", "\r", "\r", "\r"}},
    };
    return table;
}

}  // namespace mxk::test
