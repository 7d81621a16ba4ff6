#include "backup/backup_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "program/fatal.h"
#include "services/disk/disk_lock.h"

namespace mxk {
namespace {

// The file at `name`, opened only to be locked: for reading, else (a file
// this user may write but not read) for writing. -1: nothing to lock; the
// reader or writer then tells why.
int open_for_lock(const std::string& name) {
    const int flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(name.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES) fd = ::open(name.c_str(), O_WRONLY | flags);
    if (fd < 0) return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// The writer replaces the file by rename, so the file locked may have been
// replaced while this run waited: then the lock is on a file that no longer
// has the name, and the new file is locked instead.
BackupFileLock::BackupFileLock(const std::string& name) {
    for (;;) {
        fd_ = open_for_lock(name);
        if (fd_ < 0) return;
        if (const int error = lock_within(fd_, Access::exclusive, name); error != 0) {
            ::close(fd_);
            fd_ = -1;
            throw FatalFileError{name, error == EWOULDBLOCK ? "cannot lock, another program holds it" : "cannot lock",
                                 error};
        }
        struct stat locked {}, named {};
        if (::fstat(fd_, &locked) == 0 && ::stat(name.c_str(), &named) == 0 && same_file(locked, named)) return;
        ::close(fd_);
    }
}

BackupFileLock::~BackupFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace mxk
