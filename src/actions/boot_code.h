// The boot code image that /X:M writes into bytes 0-445 of the MBR.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace mxk {

inline constexpr std::size_t kBootCodeSize = 446;

// The bytes of a table of hexadecimal values separated by commas and line
// ends, in order.
std::vector<std::uint8_t> build_boot_code_image(std::string_view table);

}  // namespace mxk
