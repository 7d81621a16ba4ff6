// A file operation that failed where no action has a message of its own for
// it: the run ends at once, without "End".
#pragma once

#include <string>

namespace mxk {

struct FatalFileError {
    std::string file;
    std::string step;  // what was being done, e.g. "reading"
    int error = 0;     // errno, or 0 when the file simply ended
};

}  // namespace mxk
