// The two consoles make_console() chooses from.
#pragma once

#include <memory>
#include <string>

#include "services/console/console.h"

namespace mxk {

// Standard output is a terminal: ECMA-48 control sequences; `colours`
// false writes none that set colours.
std::unique_ptr<Console> make_terminal_console(bool colours);
// Standard output is a pipe or a file: text and line ends only.
std::unique_ptr<Console> make_stream_console();

// Writes all of `bytes` to standard output and empties it.
void write_out(std::string& bytes);

}  // namespace mxk
