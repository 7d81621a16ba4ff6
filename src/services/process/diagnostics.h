// Lines on standard error. The console and standard error often share one
// screen or one log, so a line goes out after the console output before it,
// and on a line of its own.
#pragma once

#include <string_view>

namespace mxk {

class Console;

// The console whose pending output goes out before each line; nullptr: none.
void attach_diagnostics(Console* console);

// "mx-kelv: TEXT" and a line end on standard error. When standard error is
// the file or terminal of standard output, a console line begun is ended
// first. On a terminal a control byte of TEXT (a path or a file name may hold
// any) is shown as ".", never obeyed; in a UTF-8 locale valid characters
// stay, in any other every byte 7Fh-FFh is ".".
void diagnostic_line(std::string_view text);

}  // namespace mxk
