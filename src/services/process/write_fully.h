// Writes to a descriptor that nothing may stop half-way but a failure.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace mxk {

// All `length` bytes to `fd`, carried on after a signal; false when a write
// fails or writes nothing. Safe in a signal handler.
inline bool write_fully(int fd, const char* bytes, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace mxk
