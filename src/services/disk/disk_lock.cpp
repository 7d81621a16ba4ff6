#include "services/disk/disk_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <thread>

#include "services/process/diagnostics.h"

namespace mxk {
namespace {

// Holders gone within this (another run, a udev probe) are not worth a line.
constexpr std::chrono::milliseconds kQuietWait{100};

// The text of a small file of /proc; empty when it cannot be read.
std::string proc_text(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The next field of `line` separated by blanks, taken off its front.
std::string_view next_field(std::string_view& line) {
    const std::size_t start = std::min(line.find_first_not_of(' '), line.size());
    const std::size_t end = std::min(line.find(' ', start), line.size());
    const std::string_view field = line.substr(start, end - start);
    line.remove_prefix(end);
    return field;
}

template <typename Number>
bool parse(std::string_view text, Number& value, int base = 10) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// The process id in a line of /proc/locks when it is a BSD lock held (not
// waited for) on `file`: "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10953114 0 EOF",
// the device's major and minor number in hexadecimal. 0 otherwise.
long holder_in(std::string_view line, const struct stat& file) {
    next_field(line);  // the lock's number
    if (next_field(line) != "FLOCK") return 0;  // also "->", a waiter
    next_field(line);  // ADVISORY
    next_field(line);  // READ or WRITE
    long pid = 0;
    if (!parse(next_field(line), pid)) return 0;
    const std::string_view place = next_field(line);
    const std::size_t colon1 = place.find(':'), colon2 = place.rfind(':');
    if (colon1 == colon2 || colon2 == std::string_view::npos) return 0;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (!parse(place.substr(0, colon1), major_number, 16) ||
        !parse(place.substr(colon1 + 1, colon2 - colon1 - 1), minor_number, 16) ||
        !parse(place.substr(colon2 + 1), inode)) {
        return 0;
    }
    const bool same = makedev(major_number, minor_number) == file.st_dev && inode == file.st_ino;
    return same ? pid : 0;
}

// "PID 4242 (sfdisk)" for a holder of a BSD lock on the file open at `fd`, as
// /proc tells; "another program" where it does not.
std::string lock_holder(int fd) {
    struct stat file {};
    if (::fstat(fd, &file) != 0) return "another program";
    const std::string locks = proc_text("/proc/locks");
    for (std::string_view rest = locks; !rest.empty();) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const long pid = holder_in(rest.substr(0, end), file);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (pid <= 0) continue;
        std::string name = proc_text("/proc/" + std::to_string(pid) + "/comm");
        if (name.ends_with('\n')) name.pop_back();
        return "PID " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
    }
    return "another program";
}

}  // namespace

int lock_within(int fd, Access access, const std::string& subject) {
    const int operation = (access == Access::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    // Short pauses first: most holders (another run, a udev probe) are done in milliseconds.
    std::chrono::milliseconds pause{1};
    while (::flock(fd, operation) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (error == ENOLCK || error == EOPNOTSUPP) {
            diagnostic_line(subject + ": could not be locked (" + std::strerror(error) +
                            "), so another program may change it at the same time");
            return 0;
        }
        if (error != EWOULDBLOCK) return error;
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= kLockWait) return EWOULDBLOCK;
        if (!told && waited >= kQuietWait) {
            diagnostic_line(subject + ": waiting up to " + std::to_string(kLockWait.count()) +
                            " seconds for the lock held by " + lock_holder(fd));
            told = true;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(2 * pause, std::chrono::milliseconds{32});
    }
    return 0;
}

}  // namespace mxk
