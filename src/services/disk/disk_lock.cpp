#include "services/disk/disk_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace mxk {

int lock_within(int fd, Access access) {
    const int operation = (access == Access::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    // Short pauses first: most holders (another run, a udev probe) are done in milliseconds.
    std::chrono::milliseconds pause{1};
    while (::flock(fd, operation) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
        std::this_thread::sleep_for(pause);
        pause = std::min(2 * pause, std::chrono::milliseconds{32});
    }
    return 0;
}

}  // namespace mxk
