// Hexadecimal digits, upper case when written, either case when read.
#pragma once

#include <cstdint>
#include <string>

namespace mxk {

// Two digits, with a leading zero: 0A.
inline std::string hex_byte(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

// No leading zero: 0, 7, B, 83.
inline std::string hex_number(std::uint32_t value) {
    std::string text = value >= 16 ? hex_number(value >> 4) : std::string();
    return text + "0123456789ABCDEF"[value & 0x0F];
}

// 0-15, or -1 for a character that is no hexadecimal digit.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace mxk
