#include "services/key_decoder.h"

namespace mxk {
namespace {

constexpr unsigned char kEscape = 0x1B;

Key special() { return {Key::Kind::special}; }

}  // namespace

std::optional<Key> KeyDecoder::feed(unsigned char byte) {
    switch (state_) {
    case State::ground:
        if (byte == kEscape) {
            state_ = State::escape;
            after_cr_ = false;
            return std::nullopt;
        }
        // Enter is CR; as LF (a pipe) or CR LF (a script with DOS line
        // ends) it is one Enter all the same.
        if (byte == '\n') {
            const bool second_half = after_cr_;
            after_cr_ = false;
            if (second_half) return std::nullopt;
            return Key{Key::Kind::character, '\r'};
        }
        after_cr_ = byte == '\r';
        return Key{Key::Kind::character, static_cast<char>(byte)};
    case State::escape:
        if (byte == '[') {
            state_ = State::csi;
        } else if (byte == 'O') {
            state_ = State::ss3;
        } else if (byte == kEscape) {
            return Key{Key::Kind::character, static_cast<char>(kEscape)};
        } else {
            state_ = State::ground;  // Alt and a key
            return special();
        }
        return std::nullopt;
    case State::csi:
        // The Linux console sends F1-F5 as ESC [ [ A .. ESC [ [ E.
        if (byte == '[') {
            state_ = State::csi_bracket;
            return std::nullopt;
        }
        if (byte >= 0x20 && byte <= 0x3F) return std::nullopt;  // parameters
        state_ = State::ground;
        return special();
    case State::csi_bracket:
    case State::ss3:
        state_ = State::ground;
        return special();
    }
    return std::nullopt;
}

std::optional<Key> KeyDecoder::settle() {
    const State was = state_;
    state_ = State::ground;
    after_cr_ = false;
    if (was == State::ground) return std::nullopt;
    if (was == State::escape) return Key{Key::Kind::character, static_cast<char>(kEscape)};
    return special();
}

}  // namespace mxk
