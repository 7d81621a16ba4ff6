// Reads a backup file field by field, straight from its descriptor: only as
// far as the fields asked for reach, however large the file is.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "program/program.h"

namespace mxk {

// Longer than every line of a good file, so a field cut to this length still
// compares unequal to what it is compared with.
inline constexpr std::size_t kKeptFieldLength = 64;

// What ends a line: CR (and the LF after it), as the format has it; or also
// LF alone, as a Linux text editor saves a file.
enum class LineEnds { cr, cr_or_lf };

class FieldReader {
public:
    // `name` is the file named in a fatal file error.
    FieldReader(int fd, std::string name, LineEnds line_ends = LineEnds::cr)
        : fd_(fd), name_(std::move(name)), line_ends_(line_ends) {}

    // One field: leading spaces skipped, LF and TAB dropped, ended by a line
    // end or by a comma; at most kKeptFieldLength characters are kept. A file
    // with no characters left is a fatal file error.
    std::string read_field();

    // The 16 data lines after the header, as one image.
    Sector read_stored_image();

private:
    int next();  // the next byte, or -1 at the end of the file
    int peek();

    int fd_;
    std::string name_;
    LineEnds line_ends_;
    off_t offset_ = 0;  // of the first byte not yet in the buffer
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0, end_ = 0;
};

}  // namespace mxk
