// The partition entry codec: one 16-byte entry as ten numbers (fields) and back.
// Fields: 1 active flag; 2-4 start head, sector, cylinder; 5 type; 6-8 end
// head, sector, cylinder; 9 LBA start; 10 LBA length.
#pragma once

#include "format/sector.h"

namespace mxk {

// The fields the on-disk rules look at, as indices into a field table row.
namespace field {
inline constexpr std::size_t active = 0;
inline constexpr std::size_t type = 4;
inline constexpr std::size_t lba_start = 8;
inline constexpr std::size_t lba_length = 9;
}  // namespace field

// An entry that describes a partition: of a type and of at least one sector.
inline bool entry_used(const FieldTable::value_type& f) { return f[field::type] != 0 && f[field::lba_length] != 0; }

// The field table of the entries in bytes 446-509 of `sector`.
FieldTable fields_of(const Sector& sector);
// The bytes of one entry from its fields; a field keeps only the bits that fit.
EntryImage entry_image_of(const FieldTable::value_type& fields);

}  // namespace mxk
