// A console for in-process tests: records what is printed as the stream
// backend would write it, and answers key and line reads from scripts.
#pragma once

#include <deque>
#include <string>

#include "services/console.h"

namespace mxk::test {

class TranscriptConsole final : public Console {
public:
    std::string text;               // printed text and CR LF line ends
    std::deque<Key> keys;           // answers to poll_key and wait_for_key; end of input when empty
    std::deque<std::string> lines;  // answers to read_line; "" when empty
    int rows = 50;                  // move_cursor fails below this row
    int row = 1;

    void clear() override { row = 1; }
    void print(std::string_view printed) override { text += printed; }
    void end_line() override { text += "\r\n"; ++row; }
    void set_colours(int, int) override {}
    bool move_cursor(int to_row, int) override {
        if (to_row < 1 || to_row > rows) return false;
        row = to_row;
        return true;
    }
    int cursor_row() override { return row; }
    Key poll_key() override { return wait_for_key(); }
    Key wait_for_key() override {
        if (keys.empty()) return {Key::Kind::end_of_input};
        Key key = keys.front();
        keys.pop_front();
        return key;
    }
    std::string read_line() override {
        if (lines.empty()) return {};
        std::string line = lines.front();
        lines.pop_front();
        text += line;
        return line;
    }
    void flush() override {}
};

}  // namespace mxk::test
