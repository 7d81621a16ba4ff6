// Turns the bytes a keyboard sends into key presses: a sequence such as
// ESC [ B (Down) or ESC O S (F4) is one special key, a lone ESC one key.
#pragma once

#include <optional>

#include "services/console.h"

namespace mxk {

class KeyDecoder {
public:
    // The key that this byte completes, if any.
    std::optional<Key> feed(unsigned char byte);
    // No more bytes came in time: what the bytes so far were (a lone ESC, or
    // a cut-off sequence as one special key).
    std::optional<Key> settle();
    // Bytes of an unfinished key have been taken.
    bool pending() const { return state_ != State::ground; }

private:
    enum class State { ground, escape, csi, csi_bracket, ss3 };
    State state_ = State::ground;
    bool after_cr_ = false;
};

}  // namespace mxk
