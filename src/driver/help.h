#pragma once

#include "driver/program.h"

namespace mxk {

// The two-page usage text.
void show_help(Program& program);

}  // namespace mxk
