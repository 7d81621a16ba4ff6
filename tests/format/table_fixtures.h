// Partition tables as tools write them, built independently of the program.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "services/disk/disk.h"

namespace mxk {

// How a tool records an address beyond cylinder 1023.
enum class Beyond { placeholder_254, placeholder_255, clamped };

inline void put_chs(std::string& bytes, std::size_t at, std::uint64_t lba, Geometry g, Beyond beyond) {
    const std::uint64_t per_cylinder = static_cast<std::uint64_t>(g.heads) * g.sectors;
    std::uint64_t cylinder = lba / per_cylinder;
    int head = static_cast<int>(lba % per_cylinder / g.sectors);
    int sector = static_cast<int>(lba % g.sectors) + 1;
    if (cylinder > 1023) {
        cylinder = 1023;
        head = beyond == Beyond::clamped ? g.heads - 1 : beyond == Beyond::placeholder_254 ? 254 : 255;
        sector = beyond == Beyond::clamped ? g.sectors : 63;
    }
    bytes[at] = static_cast<char>(head);
    bytes[at + 1] = static_cast<char>(sector | ((cylinder >> 2) & 0xC0));
    bytes[at + 2] = static_cast<char>(cylinder & 0xFF);
}

inline void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
}

// A partition entry as a tool writes it for geometry `g`.
struct Partition {
    int type;
    std::uint32_t start, length;
};

inline std::string entry(const Partition& p, Geometry g, Beyond beyond = Beyond::placeholder_254) {
    std::string bytes(16, '\0');
    put_chs(bytes, 1, p.start, g, beyond);
    bytes[4] = static_cast<char>(p.type);
    put_chs(bytes, 5, p.start + p.length - 1, g, beyond);
    put_le32(bytes, 8, p.start);
    put_le32(bytes, 12, p.length);
    return bytes;
}

inline Sector mbr_of(const std::vector<std::string>& entries, bool signed_sector = true) {
    Sector sector{};
    std::size_t at = 446;
    for (const std::string& e : entries) {
        std::copy(e.begin(), e.end(), sector.begin() + static_cast<std::ptrdiff_t>(at));
        at += 16;
    }
    if (signed_sector) {
        sector[510] = 0x55;
        sector[511] = 0xAA;
    }
    return sector;
}

// Old tables: partitions from head 1 of cylinder 0 (or head 0 of a later
// cylinder) to the end of a cylinder.
inline std::vector<std::string> cylinder_aligned(Geometry g, Beyond beyond = Beyond::placeholder_254) {
    const std::uint32_t c = static_cast<std::uint32_t>(g.heads * g.sectors);
    return {entry({0x06, static_cast<std::uint32_t>(g.sectors), 100 * c - g.sectors}, g, beyond),
            entry({0x83, 100 * c, 300 * c}, g, beyond), entry({0x05, 400 * c, 200 * c}, g, beyond)};
}

}  // namespace mxk
