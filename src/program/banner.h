// The banner every run begins with.
#pragma once

#include "program/program.h"

namespace mxk {

// "Mx-kelv, version " and the version string, then an empty line: at the
// top of the screen once the driver has cleared it, and again at the top of
// each redraw of the editor.
void print_banner(Program& program);

}  // namespace mxk
