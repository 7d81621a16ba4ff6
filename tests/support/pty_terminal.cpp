/*
 * Starts a program on a pseudo-terminal, under a small shell process, and replays its output into
 * a libvterm screen that tests can query. Nothing arrives by itself: pump moves bytes from the
 * master side into both the raw log and the emulator, and only the waiting methods and settle call
 * it, so the screen is as old as the last pump. reap stores the exit status, which also serves as
 * the running flag. The slave side stays open here, so the terminal's mode and input queue can be
 * examined even after the program has ended.
 */
#include "support/pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace mxk::test {
namespace {

// An indexed emulator colour (0-15) as a PC colour number; the mapping of
// the eight base colours is its own inverse (blue 1 <-> 4, cyan 3 <-> 6).
int pc_colour(const VTermColor& colour, int default_colour) {
    // An RGB colour has no PC number and counts as the caller's default.
    if (!VTERM_COLOR_IS_INDEXED(&colour)) return default_colour;
    constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int index = colour.indexed.idx;
    // -1 equals no PC colour, so a test that expects one fails on the extended palette.
    if (index >= 16) return -1;
    // The low three bits pick the base colour and the bright half keeps its offset: index 9 gives
    // kPc[1] + 8 = 12.
    return kPc[index & 7] + (index >= 8 ? 8 : 0);
}

bool is_utf8(const std::string& locale) {
    std::string lower = locale;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace

// The lead byte tells the length and each further byte carries six bits: U+2502 becomes E2 94 82.
std::string utf8(char32_t c) {
    std::string text;
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | c >> 6);
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | c >> 12);
        text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | c >> 18);
        text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}

PtyTerminal::PtyTerminal(const PtyOptions& options)
    : rows_(options.rows), columns_(options.columns), vterm_(vterm_new(options.rows, options.columns)) {
    vterm_set_utf8(vterm_, is_utf8(options.locale) ? 1 : 0);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_reset(screen_, 1);
    // Answers to the program's queries (cursor position) go back to it.
    vterm_output_set_callback(
        vterm_,
        [](const char* bytes, std::size_t length, void* user) {
            // master_ is looked up at each call, so the callback can be set before the terminal is
            // opened; a failed write is ignored.
            if (::write(static_cast<PtyTerminal*>(user)->master_, bytes, length) < 0) {}
        },
        this);
    // The move goes straight to the emulator: neither the program nor output_ sees these bytes.
    if (options.start_row > 1) {
        const std::string place = "\x1b[" + std::to_string(options.start_row) + ";1H";
        vterm_input_write(vterm_, place.data(), place.size());
    }

    // Built from nothing, so no variable of the test's own environment leaks into the program. All
    // four disk variables are set even when empty.
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "TERM=" + options.term};
    if (!options.locale.empty()) environment.push_back("LANG=" + options.locale);
    for (int n = 0; n < 4; ++n) environment.push_back("MX_KELV_DISK" + std::to_string(n) + "=" + options.disks[n]);
    for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
    // envp and argv point into the strings of environment and words, so neither vector may change
    // once its pointers are taken.
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{options.program};
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string directory = options.directory.string();

    winsize size{static_cast<unsigned short>(options.rows), static_cast<unsigned short>(options.columns), 0, 0};
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    termios mode = terminal_mode();
    if (options.no_flush) mode.c_lflag |= NOFLSH;
    if (options.transparent) {
        mode.c_lflag &= static_cast<tcflag_t>(~ISIG);
        mode.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF));
        mode.c_oflag &= static_cast<tcflag_t>(~OPOST);
    }
    ::tcsetattr(slave_, TCSANOW, &mode);
    // Read back from the terminal, so later comparisons are with what the kernel really holds.
    mode_at_start_ = terminal_mode();
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    // A small shell leads the terminal's session and runs the program as a
    // job of its own in the foreground, so that job control works as it
    // does for a user: the kernel lets no Ctrl-Z stop an orphaned job.
    int told[2];
    // Carries the job's pid from the shell to this process, which is not the job's parent and
    // could not learn it from fork.
    if (::pipe2(told, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Ctrl-\ must end a run, not fill the disk with core files.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        const pid_t job = ::fork();
        // Both sides of the fork call setpgid, so the group exists whichever runs first. SIGTTOU
        // is ignored around tcsetpgrp because the job is still in the background there and the
        // signal would stop it.
        if (job == 0) {
            ::setpgid(0, 0);
            ::signal(SIGTTOU, SIG_IGN);
            ::tcsetpgrp(slave_, ::getpid());
            ::signal(SIGTTOU, SIG_DFL);
            ::signal(SIGPIPE, SIG_DFL);  // as a shell leaves it; a test may ignore it
            // Ignored signals and the blocked mask survive execve, unlike handlers, so the program
            // starts with them in place.
            for (const int signal_number : options.ignored_signals) ::signal(signal_number, SIG_IGN);
            sigset_t blocked;
            sigemptyset(&blocked);
            for (const int signal_number : options.blocked_signals) sigaddset(&blocked, signal_number);
            ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
            const int input = options.stdin_at_end ? ::open("/dev/null", O_RDONLY) : slave_;
            int output = slave_;
            // With the read end closed before execve, the program's first write to standard output
            // already meets a broken pipe.
            if (options.output_reader_gone) {
                int pipe_ends[2];
                if (::pipe(pipe_ends) != 0) ::_exit(127);
                ::close(pipe_ends[0]);
                output = pipe_ends[1];
            }
            ::dup2(input, 0);
            ::dup2(output, 1);
            ::dup2(slave_, 2);
            if (output != slave_) ::close(output);
            // If the slave already had number 0, 1 or 2, closing it would shut a standard stream.
            if (slave_ > 2) ::close(slave_);
            // A failed chdir or execve shows up as exit status 127, not as an exception from the
            // constructor, since the pid is reported either way.
            if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::setpgid(job, job);
        if (::write(told[1], &job, sizeof job) != sizeof job) ::_exit(127);
        // The job's end is the shell's: its status, or 128 + its signal.
        int status = 0;
        // Stops are not asked for, so a job halted by Ctrl-Z does not end this wait and still
        // counts as running.
        while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {}
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    ::close(told[1]);
    // Blocks until the shell has written the pid or has died. The write end must be closed here
    // first, or a dead shell would never show as end of file.
    const bool known = ::read(told[0], &job_, sizeof job_) == sizeof job_;
    ::close(told[0]);
    if (!known) throw std::runtime_error("the program did not start");
}

PtyTerminal::~PtyTerminal() {
    // The negative pid reaches the job's whole process group, children included. SIGKILL cannot be
    // caught, so the blocking reap returns and leaves no zombie.
    if (running()) {
        ::kill(-job_, SIGKILL);
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    ::close(master_);
    ::close(slave_);
    vterm_free(vterm_);
}

void PtyTerminal::send(std::string_view bytes) {
    // A short write counts as a failure, so a test never goes on with only part of its keys typed.
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("writing to the terminal failed");
    }
}

// One read of at most 4096 bytes for each call, so callers loop. A timeout and an error both give
// false.
bool PtyTerminal::pump(int timeout_ms) {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    // The emulator answers queries from inside this call, so replies reach the program only while
    // its output is being pumped.
    vterm_input_write(vterm_, buffer, static_cast<std::size_t>(n));
    return true;
}

void PtyTerminal::reap(bool block) {
    // A pid may be waited for only once; after that this returns early and keeps the stored
    // status. Without `block`, a live shell makes wait4 return 0 and nothing changes.
    if (!running()) return;
    int wait_status = 0;
    rusage usage{};
    if (::wait4(pid_, &wait_status, block ? 0 : WNOHANG, &usage) != pid_) return;
    // The shell's usage holds the job's, which it has waited for.
    status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    const long tick = ::sysconf(_SC_CLK_TCK);
    // Same unit as /proc/PID/stat: at 100 ticks a second, 1.25 s gives 100 + 25 = 125.
    const auto ticks = [tick](const timeval& t) { return t.tv_sec * tick + t.tv_usec * tick / 1000000; };
    final_ticks_ = ticks(usage.ru_utime) + ticks(usage.ru_stime);
}

// `done` is tested before anything is read, so a condition that already holds returns at once,
// even with a zero deadline.
bool PtyTerminal::wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (!done()) {
        if (!running()) {
            while (pump(0)) {}  // what it wrote before it ended
            return done();
        }
        if (Clock::now() >= until) return false;
        // Short slices: the slave stays open here, so an ended program shows
        // only through waitpid, never as the end of the output.
        if (!pump(2)) reap(false);
    }
    return true;
}

bool PtyTerminal::wait_for(std::string_view text, std::chrono::milliseconds deadline) {
    return wait_until([&] { return screen().find(text) != std::string::npos; }, deadline);
}

// Never reaps, so running() keeps its earlier answer even if the program ends during the period.
void PtyTerminal::settle(std::chrono::milliseconds period) {
    const auto until = Clock::now() + period;
    while (Clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // Under a millisecond the cast gives 0, and polling with that would spin; the minimum of 1
        // may overrun the period slightly.
        pump(static_cast<int>(std::max<long long>(1, left.count())));
    }
}

int PtyTerminal::wait_exit(std::chrono::milliseconds deadline) {
    wait_until([this] { return !running(); }, deadline);
    return status_;
}

std::string PtyTerminal::row(int r) const {
    std::string text;
    for (int c = 1; c <= columns_; ++c) text += utf8(cell_char(r, c));
    // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
    return text.erase(text.find_last_not_of(' ') + 1);
}

std::string PtyTerminal::screen() const {
    std::string text;
    for (int r = 1; r <= rows_; ++r) text += row(r) + "\n";
    return text;
}

char32_t PtyTerminal::cell_char(int r, int c) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell);
    // libvterm counts from 0 and keeps combining marks in the later entries of chars; just the
    // base character is returned.
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
}

int PtyTerminal::cell_fg(int r, int c) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell);
    // An RGB foreground also counts as 7, and an indexed one from 16 up as -1.
    return VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? 7 : pc_colour(cell.fg, 7);
}

int PtyTerminal::cell_bg(int r, int c) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell);
    return VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? 0 : pc_colour(cell.bg, 0);
}

std::pair<int, int> PtyTerminal::cursor() const {
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
    return {position.row + 1, position.col + 1};
}

long PtyTerminal::cpu_ticks() const {
    if (!running()) return final_ticks_;
    std::ifstream file("/proc/" + std::to_string(job_) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
    // The program name, in parentheses, may itself hold blanks or parentheses, so parsing starts
    // after the last one. What follows is field 3, the state, which is why the loop counts from 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

namespace {

// One figure of /proc/PID/io ("rchar: 123"), or -1 when the process is gone.
long proc_io(pid_t pid, std::string_view name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/io");
    std::string field;
    long value = 0;
    while (file >> field >> value) {
        // The name is read with its colon, which the comparison cuts off.
        if (field.substr(0, field.size() - 1) == name) return value;
    }
    return -1;
}

}  // namespace

long PtyTerminal::bytes_read() const { return proc_io(job_, "rchar"); }

PtyTerminal::Poll PtyTerminal::polling() const {
    // "271 0x... 0x1 0x0 ...": the call and its arguments; the third is the
    // timeout, none when 0.
    std::ifstream file("/proc/" + std::to_string(job_) + "/syscall");
    long call = -1;
    std::string fds, count, timeout;
    // For a process that is not blocked the file says "running", which does not parse as a number
    // and so counts as no.
    if (!(file >> call >> fds >> count >> timeout) || call != SYS_ppoll) return Poll::no;
    return timeout == "0x0" ? Poll::untimed : Poll::timed;
}

void PtyTerminal::write_as_other(std::string_view bytes) {
    // Written on the slave side, the bytes pass through the same output processing as the
    // program's and join output_ at the next pump.
    if (::write(slave_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("writing on the terminal failed");
    }
}

void PtyTerminal::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    // The emulator changes size before the ioctl raises SIGWINCH, so the redraw that follows meets
    // the new size.
    vterm_set_size(vterm_, rows, columns);
    const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    ::ioctl(master_, TIOCSWINSZ, &size);
}

std::string PtyTerminal::unread_input() {
    // Only whole lines can be read in canonical mode; the queue is read raw.
    const termios before = terminal_mode();
    termios raw = before;
    raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
    // With both at 0, read returns 0 on an empty queue instead of blocking, which ends the loop
    // below. TCSANOW keeps queued bytes, where TCSAFLUSH would discard them.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(slave_, TCSANOW, &raw);
    std::string bytes;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(slave_, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    ::tcsetattr(slave_, TCSANOW, &before);
    return bytes;
}

int PtyTerminal::queued_input() const {
    int count = 0;
    return ::ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
}

bool PtyTerminal::stopped() const {
    if (!running()) return false;
    std::ifstream file("/proc/" + std::to_string(job_) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
    const std::size_t end = stat.rfind(')');
    // The state letter stands two places after the last parenthesis; a vanished process gives an
    // empty text and so false.
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

void PtyTerminal::send_signal(int signal_number) {
    // Nothing is sent once the shell has been reaped, as the kernel may have given the job's
    // number to another process.
    if (running()) ::kill(-job_, signal_number);
}

termios PtyTerminal::terminal_mode() const {
    termios mode{};
    ::tcgetattr(slave_, &mode);
    return mode;
}

}  // namespace mxk::test
