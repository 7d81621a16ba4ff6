#include "services/key_input.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "services/signals.h"

namespace mxk {
namespace {

// How long the bytes after an ESC may take to arrive before the ESC counts
// as the Escape key on its own.
constexpr int kSequenceGapMs = 50;

// The terminal's mode before the wait.
termios saved_mode;
int saved_fd = -1;
bool raw_mode_on = false;

}  // namespace

RawMode::RawMode(int fd) {
    if (raw_mode_on || !::isatty(fd) || ::tcgetattr(fd, &saved_mode) != 0) return;
    saved_fd = fd;
    termios raw = saved_mode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_iflag &= static_cast<tcflag_t>(~ICRNL);  // Enter arrives as CR
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    restore_on_signal(fd, &saved_mode);
    // TCSANOW: keys typed before the wait stay in the queue.
    mine_ = ::tcsetattr(fd, TCSANOW, &raw) == 0;
    raw_mode_on = mine_;
    if (!mine_) restore_on_signal(fd, nullptr);
}

RawMode::~RawMode() {
    if (!mine_) return;
    ::tcsetattr(saved_fd, TCSANOW, &saved_mode);
    restore_on_signal(saved_fd, nullptr);
    raw_mode_on = false;
}

Key KeyInput::poll() {
    RawMode raw(fd_);
    return next_key(0);
}

Key KeyInput::wait() {
    RawMode raw(fd_);
    return next_key(-1);
}

Key KeyInput::next_key(int timeout_ms) {
    for (;;) {
        while (!unread_.empty()) {
            const auto byte = static_cast<unsigned char>(unread_.front());
            unread_.erase(0, 1);
            if (auto key = decoder_.feed(byte)) return *key;
        }
        if (ended_) {
            if (auto key = decoder_.settle()) return *key;
            return {Key::Kind::end_of_input};
        }
        if (!read_more(decoder_.pending() ? kSequenceGapMs : timeout_ms)) {
            if (auto key = decoder_.settle()) return *key;
            return {};
        }
    }
}

bool KeyInput::read_more(int timeout_ms) {
    pollfd ready{fd_, POLLIN, 0};
    int count;
    while ((count = ::poll(&ready, 1, timeout_ms)) < 0 && errno == EINTR) {}
    if (count == 0) return false;
    char buffer[64];
    ssize_t got;
    while ((got = ::read(fd_, buffer, sizeof buffer)) < 0 && errno == EINTR) {}
    // End of file, or the terminal is gone (EIO after a hang-up).
    if (got <= 0) {
        ended_ = true;
    } else {
        unread_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

Key read_key(Console& console, KeyInput& input, KeyWait wait) {
    RawMode raw(STDIN_FILENO);
    console.flush();
    return wait == KeyWait::yes ? input.wait() : input.poll();
}

}  // namespace mxk
