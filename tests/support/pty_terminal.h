// Runs a program (mx-kelv by default) on a real pseudo-terminal and feeds
// what it writes into a terminal emulator (libvterm), so that a test reads
// the screen a user would see. Like run_mx_kelv it maps all four drives, so
// no run reaches a disk of this machine.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace mxk::test {

// One character as UTF-8.
std::string utf8(char32_t c);

struct PtyOptions {
    std::vector<std::string> args{};
    std::array<std::string, 4> disks{};  // MX_KELV_DISK0..3; empty: not present
    int rows = 25;
    int columns = 80;
    // LANG; empty: not set (nor is LC_ALL, unless `environment` sets it).
    // When it names UTF-8 the emulator decodes UTF-8; else it takes bytes as
    // they are.
    std::string locale = "C.UTF-8";
    std::string term = "xterm-256color";
    std::vector<std::pair<std::string, std::string>> environment{};  // more variables, e.g. NO_COLOR
    std::filesystem::path directory{};  // working directory; empty: the test's own
    std::string program = MX_KELV_BINARY;
    int start_row = 1;           // where the emulator's cursor stands when the program starts
    bool stdin_at_end = false;   // standard input is /dev/null instead of the terminal
    bool no_flush = false;       // NOFLSH: Ctrl-C, Ctrl-\ and Ctrl-Z keep what was typed before them
    bool output_reader_gone = false;  // standard output is a pipe whose reader has quit (`| true`)
    // As a caller may leave them to the program: ignored (nohup, a job put in
    // the background by a shell without job control) or blocked.
    std::vector<int> ignored_signals{};
    std::vector<int> blocked_signals{};
    // The terminal's line changes no byte: none typed means a signal or flow
    // control (no ISIG, IXON), and output is not processed (no OPOST).
    bool transparent = false;
};

class PtyTerminal {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDeadline{10000};

    explicit PtyTerminal(const PtyOptions& options);
    ~PtyTerminal();  // kills the program if it still runs
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;

    // Bytes typed at the keyboard.
    void send(std::string_view bytes);
    // Bytes another program (a shell) writes on the terminal.
    void write_as_other(std::string_view bytes);
    // The window takes a new size: the emulator, and the terminal, whose
    // kernel side then sends SIGWINCH to the program.
    void resize(int rows, int columns);
    // What was typed and is still waiting to be read (takes it out).
    std::string unread_input();
    // How many typed bytes wait to be read (leaves them there): 0 once the
    // program has read every key, also those that show nothing.
    int queued_input() const;

    // Takes in output until `done` holds (true) or the deadline passes
    // (false); `done` is checked once more after the program has ended.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline);
    // Until `text` shows on the screen (rows joined by "\n", see screen()).
    bool wait_for(std::string_view text, std::chrono::milliseconds deadline = kDeadline);
    // Takes in what arrives within `period`, waiting for nothing in particular.
    void settle(std::chrono::milliseconds period);
    // Takes in all output until the program ends: its exit status, 128 +
    // the signal that ended it, or -1 when it still runs at the deadline.
    int wait_exit(std::chrono::milliseconds deadline = kDeadline);

    // Rows and columns count from 1. Row text is UTF-8 with trailing blanks
    // removed; screen() is every row followed by "\n".
    std::string row(int row) const;
    std::string screen() const;
    char32_t cell_char(int row, int column) const;  // U' ' for an empty cell
    // PC colour numbers; the emulator's default colours count as 7 on 0.
    int cell_fg(int row, int column) const;
    int cell_bg(int row, int column) const;
    std::pair<int, int> cursor() const;  // {row, column}

    // Everything the program wrote, as bytes, and the part since mark().
    const std::string& output() const { return output_; }
    void mark() { mark_ = output_.size(); }
    std::string output_since_mark() const { return output_.substr(mark_); }

    // User and system time of the program so far, in clock ticks.
    long cpu_ticks() const;
    // Bytes the program has read so far, from all its files (rchar of
    // /proc), to tell when it has taken what was sent.
    long bytes_read() const;
    // Whether the program waits in ppoll(2), as for a key: with a timeout
    // (an ESC waiting to be told from a longer key) or without one.
    enum class Poll { no, untimed, timed };
    Poll polling() const;
    // To the program's job, not to the shell that runs it.
    void send_signal(int signal_number);
    bool running() const { return status_ < 0; }
    bool stopped() const;  // by job control (state T)
    // The terminal's mode as the program left it (also after it ended).
    termios terminal_mode() const;
    // The terminal's mode before the program started.
    const termios& mode_at_start() const { return mode_at_start_; }
    // Single-key input: no line editing, no echo.
    bool raw_mode() const { return (terminal_mode().c_lflag & (ICANON | ECHO)) == 0; }

private:
    bool pump(int timeout_ms);  // false when nothing came
    void reap(bool block);

    int master_ = -1;
    int slave_ = -1;  // kept open, so the terminal and its mode outlive the program
    pid_t pid_ = -1;  // the session's shell
    pid_t job_ = -1;  // the program, its job
    int status_ = -1;
    long final_ticks_ = 0;
    std::string output_;
    std::size_t mark_ = 0;
    termios mode_at_start_{};
    int rows_;
    int columns_;
    VTerm* vterm_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

}  // namespace mxk::test
