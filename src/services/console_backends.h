// The two consoles make_console() chooses from.
#pragma once

#include <memory>

#include "services/console.h"
#include "services/cp437.h"

namespace mxk {

// Standard output is a terminal: ECMA-48 control sequences; `colours`
// false writes none that set colours.
std::unique_ptr<Console> make_terminal_console(TextCoding coding, bool colours);
// Standard output is a pipe or a file: text and line ends only.
std::unique_ptr<Console> make_stream_console(TextCoding coding);

// Writes all of `bytes` to standard output and empties it.
void write_out(std::string& bytes);

}  // namespace mxk
