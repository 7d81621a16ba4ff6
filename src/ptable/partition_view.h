#pragma once

#include <string_view>

#include "program/program.h"

namespace mxk {

// The ten-line block of the field table at the cursor, under `label` ("cur" or "new").
void show_partition_table(Program& program, std::string_view label);

}  // namespace mxk
