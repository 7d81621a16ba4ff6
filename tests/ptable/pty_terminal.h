// The real program on a pseudo-terminal whose other end is a libvterm screen.
// Like run_mx_kelv it maps all four drives, so no run reaches a disk of this
// machine.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace mxk::test {

class PtyTerminal {
public:
    PtyTerminal(const std::vector<std::string>& args, const std::array<std::string, 4>& disks, int rows,
                const std::filesystem::path& directory = {})
        : rows_(rows), vterm_(vterm_new(rows, 80)) {
        vterm_set_utf8(vterm_, 1);
        screen_ = vterm_obtain_screen(vterm_);
        vterm_screen_reset(screen_, 1);
        // Answers to the program's queries (cursor position) go back to it.
        vterm_output_set_callback(
            vterm_, [](const char* bytes, std::size_t length, void* user) {
                const int fd = static_cast<PtyTerminal*>(user)->master_;
                if (::write(fd, bytes, length) < 0) {}
            },
            this);

        std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TERM=xterm"};
        for (int n = 0; n < 4; ++n) environment.push_back("MX_KELV_DISK" + std::to_string(n) + "=" + disks[n]);
        std::vector<char*> argv{const_cast<char*>(MX_KELV_BINARY)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);

        winsize size{static_cast<unsigned short>(rows), 80, 0, 0};
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        if (pid_ == 0) {
            if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(127);
            ::execve(MX_KELV_BINARY, argv.data(), envp.data());
            ::_exit(127);
        }
    }

    ~PtyTerminal() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
        vterm_free(vterm_);
    }

    // Feeds the program's output to the screen until `text` shows on it, or
    // until the deadline; true when it shows.
    bool wait_for(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (screen().find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    // Takes in what arrives within `period`, without waiting for anything.
    void settle(std::chrono::milliseconds period) {
        const auto until = std::chrono::steady_clock::now() + period;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return;
        }
    }

    void send(const std::string& keys) {
        if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            throw std::runtime_error("writing to the terminal failed");
        }
    }

    // Row 1..rows as UTF-8, trailing blanks dropped.
    std::string row(int r) const {
        std::string text;
        for (int c = 0; c < 80; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen_, {r - 1, c}, &cell);
            append_utf8(text, cell.chars[0] == 0 ? U' ' : cell.chars[0]);
        }
        return text.erase(text.find_last_not_of(' ') + 1);
    }

    std::string screen() const {
        std::string text;
        for (int r = 1; r <= rows_; ++r) text += row(r) + "\n";
        return text;
    }

    // User and system time of the program so far, in clock ticks.
    long cpu_ticks() const {
        std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(file)), {});
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        return utime + stime;
    }

    // Drains the output until the program ends; its exit status.
    int wait_exit() {
        while (pump(10000)) {}
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    // One read of output into the screen; false at the end of the output or on timeout.
    bool pump(int timeout_ms) {
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO once the program has closed its side
        vterm_input_write(vterm_, buffer, static_cast<std::size_t>(n));
        return true;
    }

    static void append_utf8(std::string& text, char32_t c) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | c >> 6);
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | c >> 12);
            text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    int rows_;
    VTerm* vterm_;
    VTermScreen* screen_ = nullptr;
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
};

}  // namespace mxk::test
