// The partition entry model: the four 16-byte entries of bytes 446-509 as
// the field table (numbers) and the entry images (raw bytes).
#pragma once

#include "program/program.h"

namespace mxk {

// Field table and entry images from the sector buffer.
void decode_entries(Program& program);
// Entry images from the field table; a field keeps only the bits that fit.
void encode_entries(Program& program);
// Bytes 446-509 of the sector buffer from the entry images.
void store_entries(Program& program);

}  // namespace mxk
