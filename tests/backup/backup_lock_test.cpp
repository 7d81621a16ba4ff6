#include "backup/backup_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/run_binary.h"

namespace mxk {
namespace {

bool try_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// The writer replaces a backup file by rename while another run waits for its
// lock: the waiting run must end up holding the file that has the name now,
// not the one it opened.
TEST(BackupFileLock, FollowsTheFileThatReplacedTheOneItWaitedFor) {
    test::TempDir dir;
    const std::string name = (dir / "SAVE.128").string();
    test::write_file(name, "old");
    const int old_file = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(try_lock(old_file));

    std::atomic<bool> locked{false}, done{false};
    std::thread waiter([&] {
        const BackupFileLock lock(name);
        locked = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // Long enough for the waiter to open the old file and wait for its lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(locked);
    test::write_file(dir / "new", "new");
    std::filesystem::rename(dir / "new", name);
    ::close(old_file);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!locked && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(locked);
    const int new_file = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_FALSE(try_lock(new_file)) << "the lock is not on the file that has the name";
    done = true;
    waiter.join();
    EXPECT_TRUE(try_lock(new_file)) << "the lock outlived its object";
    ::close(new_file);
}

TEST(BackupFileLock, NoFileIsNothingToLock) {
    test::TempDir dir;
    EXPECT_NO_THROW(BackupFileLock((dir / "NONE.128").string()));
    std::filesystem::create_directory(dir / "DIR.128");
    EXPECT_NO_THROW(BackupFileLock((dir / "DIR.128").string()));
}

}  // namespace
}  // namespace mxk
