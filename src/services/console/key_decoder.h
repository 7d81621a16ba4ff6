// Turns the bytes a keyboard sends into key presses, by the grammar of the
// terminal's sequences: after ESC [ (CSI) or ESC O (SS3) any parameter bytes
// (30h-3Fh) and intermediate bytes (20h-2Fh), then one final byte
// (40h-7Eh). Such a sequence, the Linux console's ESC [ [ x and an Alt key
// (ESC and one character) are each one special key, never the letters in
// it; a lone ESC is Escape.
#pragma once

#include <optional>

#include "services/console/console.h"

namespace mxk {

class KeyDecoder {
public:
    // The key that this byte completes, if any.
    std::optional<Key> feed(unsigned char byte);
    // The input ended, or an ESC waited in vain: the bytes so far as one key
    // (Escape for a lone ESC, a special key for a cut-off sequence).
    std::optional<Key> settle();
    // Bytes of an unfinished key have been taken.
    bool pending() const { return state_ != State::ground; }
    // Only an ESC so far: the next byte may still make it Escape or an Alt key.
    bool lone_escape() const { return state_ == State::escape; }

private:
    enum class State { ground, escape, csi_start, sequence, linux_function };
    State state_ = State::ground;
    bool after_cr_ = false;
};

}  // namespace mxk
