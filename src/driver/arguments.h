// What the program's arguments ask for. The switches are read from the
// command tail by the specified rules; a Linux user's --help, -h and
// --version, each standing alone, are honoured beside them.
#pragma once

#include <span>
#include <string>

namespace mxk {

enum class Request { run, show_version };

struct Arguments {
    Request request = Request::run;
    std::string command_tail;  // for Request::run
};

// The arguments after the program name.
Arguments read_arguments(std::span<const char* const> arguments);

}  // namespace mxk
