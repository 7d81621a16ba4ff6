// An exclusive lock on a backup file for an action that reads and replaces
// it, so that two runs on one file never lose a change.
#pragma once

#include <string>

namespace mxk {

class BackupFileLock {
public:
    // Locks the file now named `name`; no file, nothing to lock; a file
    // system without locks, unlocked (and said). Another run holding it past
    // the bounded wait is a fatal file error.
    explicit BackupFileLock(const std::string& name);
    ~BackupFileLock();
    BackupFileLock(const BackupFileLock&) = delete;
    BackupFileLock& operator=(const BackupFileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace mxk
