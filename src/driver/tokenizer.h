#pragma once

#include <string_view>

#include "program/program.h"

namespace mxk {

// Picks the switch values out of the command tail into the switch record.
// Never prints and never fails; validation judges the values.
void tokenize_command_line(Program& program, std::string_view command_tail);

}  // namespace mxk
