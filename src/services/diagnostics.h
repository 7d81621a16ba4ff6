// Lines on standard error. The console and standard error often share one
// screen or one log, so a line goes out after the console output before it.
#pragma once

#include <string_view>

namespace mxk {

class Console;

// The console whose pending output goes out before each line; nullptr: none.
void attach_diagnostics(Console* console);

// "mx-kelv: TEXT" and a line end on standard error.
void diagnostic_line(std::string_view text);

}  // namespace mxk
