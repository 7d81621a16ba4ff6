// The partition entry codec: one 16-byte entry as ten numbers (fields) and back.
// Fields: 1 active flag; 2-4 start head, sector, cylinder; 5 type; 6-8 end
// head, sector, cylinder; 9 LBA start; 10 LBA length.
#pragma once

#include "format/sector.h"

namespace mxk {

// The field table of the entries in bytes 446-509 of `sector`.
FieldTable fields_of(const Sector& sector);
// The bytes of one entry from its fields; a field keeps only the bits that fit.
EntryImage entry_image_of(const FieldTable::value_type& fields);

}  // namespace mxk
