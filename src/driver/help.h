#pragma once

#include "program/program.h"

namespace mxk {

// The two-page usage text.
void show_help(Program& program);

}  // namespace mxk
