// The boot code image that /X:M writes into the MBR.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace mxk {

inline constexpr std::size_t kBootCodeSize = 446;
// The bytes of the image that are written: 440-445 hold the disk identifier,
// which systems find their disks by (Linux PARTUUIDs), and stay as they were.
inline constexpr std::size_t kBootCodeWritten = 440;

// The bytes of a table of hexadecimal values separated by commas and line
// ends, in order.
std::vector<std::uint8_t> build_boot_code_image(std::string_view table);

}  // namespace mxk
