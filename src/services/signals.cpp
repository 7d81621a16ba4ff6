#include "services/signals.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace mxk {
namespace {

// Read by the handler: set with the signals blocked, so that it never sees
// half of an update.
termios saved_mode;
int saved_fd = -1;
char doomed_path[PATH_MAX];
volatile sig_atomic_t have_doomed_path = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void end_by_signal(int signal_number) {
    if (saved_fd >= 0) ::tcsetattr(saved_fd, TCSANOW, &saved_mode);
    if (have_doomed_path) ::unlink(doomed_path);
    // The default action only now, not on entry (SA_RESETHAND): a second
    // signal sent at once (timeout(1) sends two, a shell may too) would meet
    // the default before the first was blocked and end the process before
    // this handler ran. Blocked here, the raised signal ends the process as
    // soon as the handler returns, before another byte is written.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Blocks the ending signals while the handler's records change.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal_number : kEndingSignals) sigaddset(&set, signal_number);
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~EndingSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
    EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

void install_signal_handlers() {
    ::signal(SIGXFSZ, SIG_IGN);
    for (const int signal_number : kEndingSignals) {
        struct sigaction action {};
        action.sa_handler = end_by_signal;
        sigemptyset(&action.sa_mask);
        for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
        struct sigaction previous {};
        ::sigaction(signal_number, &action, &previous);
        if (previous.sa_handler == SIG_IGN) ::sigaction(signal_number, &previous, nullptr);
    }
}

void restore_on_signal(int fd, const termios* mode) {
    EndingSignalsBlocked blocked;
    if (mode == nullptr) {
        saved_fd = -1;
        return;
    }
    saved_mode = *mode;
    saved_fd = fd;
}

void remove_on_signal(const char* path) {
    EndingSignalsBlocked blocked;
    have_doomed_path = 0;
    if (path == nullptr || std::strlen(path) >= sizeof doomed_path) return;
    std::strcpy(doomed_path, path);
    have_doomed_path = 1;
}

}  // namespace mxk
