#include "driver/arguments.h"

#include <string_view>

namespace mxk {

Arguments read_arguments(std::span<const char* const> arguments) {
    if (arguments.size() == 1) {
        const std::string_view only = arguments[0];
        if (only == "--help" || only == "-h") return {Request::run, "/?"};
        if (only == "--version") return {Request::show_version, ""};
    }
    // The command tail is the arguments joined by single blanks.
    std::string tail;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) tail += ' ';
        tail += arguments[i];
    }
    return {Request::run, tail};
}

}  // namespace mxk
