// The partition-table sector as it lies on a disk: 512 bytes, the boot code
// in bytes 0-445, four 16-byte partition entries in 446-509, the signature
// 55h AAh in 510-511.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mxk {

inline constexpr std::size_t kSectorSize = 512;
using Sector = std::array<std::uint8_t, kSectorSize>;

inline constexpr std::size_t kTableOffset = 446;
inline constexpr std::size_t kEntryCount = 4;
inline constexpr std::size_t kFieldCount = 10;
inline constexpr std::size_t kEntrySize = 16;
using EntryImage = std::array<std::uint8_t, kEntrySize>;
// fields[k][f] is field f+1 of entry k+1.
using FieldTable = std::array<std::array<std::uint32_t, kFieldCount>, kEntryCount>;

// Whether the sector ends in 55h AAh, as a partition table does.
inline bool has_signature(const Sector& sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

}  // namespace mxk
