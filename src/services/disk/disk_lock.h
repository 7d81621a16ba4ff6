// BSD locks (flock) with a bounded wait. Another program may hold a disk or a
// backup file for a moment (udev probes a disk under a shared lock), so a
// run waits for it; but never for long, and never without a word.
#pragma once

#include <chrono>

namespace mxk {

enum class Access { shared, exclusive };

inline constexpr std::chrono::seconds kLockWait{5};

// 0 once `fd` holds the lock; EWOULDBLOCK when others held it for all of
// kLockWait; else the error of flock itself.
int lock_within(int fd, Access access);

}  // namespace mxk
