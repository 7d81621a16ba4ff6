// One sector between the disk and a sector image, and the line that tells
// the user a disk call failed; the disk status is the record's.
#pragma once

#include "program/program.h"

namespace mxk {

Sector read_sector(Program& program, int drive, int cylinder, int head, int sector);
void write_sector(Program& program, int drive, int cylinder, int head, int sector, const Sector& image);
void report_disk_error(Program& program);

}  // namespace mxk
