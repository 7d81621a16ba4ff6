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
        // Enter as CR LF (a script written with DOS line ends) is one key.
        if (byte == '\n' && after_cr_) {
            after_cr_ = false;
            return std::nullopt;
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
