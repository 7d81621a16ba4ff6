// BSD locks (flock) with a bounded wait. Another program may hold a disk or a
// backup file for a moment (udev probes a disk under a shared lock), so a
// run waits for it; but never for long, and never without a word.
#pragma once

#include <chrono>
#include <string>

namespace mxk {

enum class Access { shared, exclusive };

inline constexpr std::chrono::seconds kLockWait{5};

// 0 once `fd` holds the lock, and also where its file system keeps no locks
// (ENOLCK, EOPNOTSUPP): the run then goes on unlocked and says so. EWOULDBLOCK
// when others held it for all of kLockWait; else the error of flock itself.
// The lines on standard error name the file as `subject`; a wait that lasts
// says at once whom it waits for.
int lock_within(int fd, Access access, const std::string& subject);

}  // namespace mxk
