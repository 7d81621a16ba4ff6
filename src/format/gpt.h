// Signs of a GUID partition table. It keeps its own table from LBA 1 on and
// an MBR that only protects it from tools that know no other table, so a
// change to that MBR may break it.
#pragma once

#include <optional>

#include "format/sector.h"

namespace mxk {

// Whether the disk whose sector 0 is `mbr` and sector 1 `lba1` (none when it
// cannot be read) holds one: a protective MBR (55h AAh and an entry of type
// EEh), or a GPT header at LBA 1, which begins with "EFI PART".
bool holds_guid_partition_table(const Sector& mbr, const std::optional<Sector>& lba1);

}  // namespace mxk
