#include "services/console/key_decoder.h"

namespace mxk {
namespace {

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kCancel = 0x18;
constexpr unsigned char kSubstitute = 0x1A;

Key special() { return {Key::Kind::special}; }

bool is_final(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }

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
            state_ = State::csi_start;
            return std::nullopt;
        }
        if (byte == 'O') {
            state_ = State::sequence;
            return std::nullopt;
        }
        if (byte == kEscape) return Key{Key::Kind::character, static_cast<char>(kEscape)};
        state_ = State::ground;  // Alt and a key
        return special();
    case State::csi_start:
        // The Linux console sends F1-F5 as ESC [ [ A .. ESC [ [ E.
        if (byte == '[') {
            state_ = State::linux_function;
            return std::nullopt;
        }
        state_ = State::sequence;
        [[fallthrough]];
    case State::sequence:
        // Parameter and intermediate bytes, and any byte no sequence should
        // hold, are taken with it up to its final byte; CAN and SUB cancel
        // it, and an ESC starts the next key.
        if (!is_final(byte) && byte != kEscape && byte != kCancel && byte != kSubstitute) return std::nullopt;
        break;
    case State::linux_function:
        break;
    }
    state_ = byte == kEscape ? State::escape : State::ground;
    return special();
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
