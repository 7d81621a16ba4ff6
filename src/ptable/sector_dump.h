#pragma once

#include "program/program.h"

namespace mxk {

// 32 dump lines and the four entry lines; `screen_rows` is 25 or 50.
void show_sector_dump(Program& program, const Sector& image, int screen_rows);

}  // namespace mxk
