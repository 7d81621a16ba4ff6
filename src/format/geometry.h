// Disk geometry: heads and sectors per track, and the rules that find the
// one a disk was partitioned with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "format/sector.h"

namespace mxk {

struct Geometry {
    int heads;    // 1-255
    int sectors;  // sectors per track, 1-63
};

// The geometry of a drive: the setting, else the one its MBR was made with,
// else a BIOS's LBA-assisted translation of its size. Empty for a bad setting.
std::optional<Geometry> parse_chs_setting(const std::string& setting);
std::optional<Geometry> geometry_from_mbr(const Sector& mbr);
Geometry geometry_from_size(std::uint64_t sectors);

}  // namespace mxk
