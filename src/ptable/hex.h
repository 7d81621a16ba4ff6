// Upper-case hexadecimal digits for the two views.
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

}  // namespace mxk
