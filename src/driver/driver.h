#pragma once

#include <string_view>

#include "program/program.h"

namespace mxk {

// One run: banner, switches, at most one action, "End".
ExitStatus run_program(Program& program, std::string_view command_tail);

}  // namespace mxk
