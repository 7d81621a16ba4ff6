// The console on a terminal. Sequences written (ECMA-48):
//   CSI H CSI 2 J      clear: cursor home, erase the display
//   CSI row ; col H    move the cursor (CUP)
//   CSI col G, CR      move along the cursor's row (CHA), to column 1
//   CSI n X CSI n C    blank n cells (ECH), then move past them (CUF)
//   CSI 0 m            ordinary text (7 on 0): the terminal's own colours
//   CSI 0 ; f ; b m    other colours: f 30-37 or 90-97, b 40-47
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "services/console_backends.h"
#include "services/cp437.h"
#include "services/key_input.h"

namespace mxk {
namespace {

// PC colour number 0-7 to its ECMA-48 colour: black, blue, green, cyan,
// red, magenta, brown (yellow), light grey (white).
constexpr std::array<int, 8> kColourCode = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kScreenColumns = 80;

std::string colour_sequence(int foreground, int background) {
    if (foreground == 7 && background == 0) return "\x1b[0m";
    const int fg = foreground & 0x0F;
    const int fg_code = (fg < 8 ? 30 : 90) + kColourCode[static_cast<std::size_t>(fg & 7)];
    const int bg_code = 40 + kColourCode[static_cast<std::size_t>(background & 7)];
    return "\x1b[0;" + std::to_string(fg_code) + ";" + std::to_string(bg_code) + "m";
}

class TerminalConsole final : public Console {
public:
    explicit TerminalConsole(bool colours) : colours_(colours) { read_size(); }
    // The shell after the program gets the terminal's own colours back.
    ~TerminalConsole() override {
        if (!colour_.empty()) set_colours(7, 0);
        flush();
    }

    void clear() override {
        read_size();
        out_ += "\x1b[H\x1b[2J";
        place(1, 1);
    }

    void print(std::string_view text) override {
        catch_up();
        for (const char c : text) advance(static_cast<unsigned char>(c));
        coding_ = resolve_coding(coding_, text);
        append_text(out_, text, coding_);
        if (out_.size() > 16384) flush();
    }

    void end_line() override {
        forward_ = 0;
        out_ += "\r\n";
        column_ = 1;
        wrap_pending_ = false;
        line_feed();
    }

    void set_colours(int foreground, int background) override {
        if (!colours_) return;
        std::string sequence = colour_sequence(foreground, background);
        if (sequence == colour_) return;
        out_ += sequence;
        colour_ = std::move(sequence);
    }

    bool move_cursor(int row, int column) override {
        if (row < 1 || row > rows_ || column < 1 || column > columns_) return false;
        forward_ = 0;
        // On the same row a shorter sequence does: the editor's redraws
        // move along a row forty times.
        if (row != row_) {
            out_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
        } else if (column == 1) {
            out_ += "\r";
        } else {
            out_ += "\x1b[" + std::to_string(column) + "G";
        }
        place(row, column);
        return true;
    }

    int cursor_row() override { return row_; }

    void blank(int count) override {
        if (count <= 0) return;
        catch_up();
        // Only where the cursor stays on the row: at the last column a
        // printed blank would leave it waiting to wrap, a moved cursor not.
        if (wrap_pending_ || column_ + count > columns_) {
            Console::blank(count);
            return;
        }
        const std::string n = std::to_string(count);
        out_ += "\x1b[" + n + "X";
        forward_ = count;
        column_ += count;
    }

    // Raw mode comes before the output shows, so that a key typed as soon as
    // it shows is never echoed.
    Key poll_key() override { return read_key(*this, input_, KeyWait::no); }
    Key wait_for_key() override { return read_key(*this, input_, KeyWait::yes); }

    std::string read_line() override {
        RawMode raw(STDIN_FILENO);  // for the whole line, also between keys
        const int row = row_;
        const int first = column_;
        const int last = std::min(columns_, kScreenColumns);
        std::string line;
        for (;;) {
            const Key key = wait_for_key();
            if (key.kind == Key::Kind::end_of_input) return line;
            if (key.kind != Key::Kind::character) continue;
            const auto c = static_cast<unsigned char>(key.character);
            if (c == '\r') return line;
            if (c == 0x7F || c == 0x08) {
                if (line.empty()) continue;
                line.pop_back();
                const int column = first + static_cast<int>(line.size());
                move_cursor(row, column);
                print(" ");
                move_cursor(row, column);
            } else if (c >= 0x20 && c < 0x7F && !wrap_pending_ && column_ <= last) {
                line += key.character;
                print(std::string_view(&key.character, 1));
            }
        }
    }

    void flush() override {
        catch_up();
        write_out(out_);
    }

private:
    // The cursor moves past a blanked stretch only when something follows on
    // the row: a line end or a move makes the step needless (ten of them in
    // every redraw of the editor's table).
    void catch_up() {
        if (forward_ == 0) return;
        out_ += "\x1b[" + std::to_string(forward_) + "C";
        forward_ = 0;
    }

    // At start and at each clear: a cursor move must not cost a system call,
    // since a redraw of the editor's table makes forty of them.
    void read_size() {
        winsize size{};
        const bool known = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0;
        rows_ = known ? size.ws_row : 25;
        columns_ = known ? size.ws_col : kScreenColumns;
        row_ = std::min(row_, rows_);
        column_ = std::min(column_, columns_);
    }

    void place(int row, int column) {
        row_ = row;
        column_ = column;
        wrap_pending_ = false;
    }

    // At the bottom row the terminal scrolls and the cursor stays there.
    void line_feed() {
        if (row_ < rows_) ++row_;
    }

    // Where the terminal's cursor goes for one byte written.
    void advance(unsigned char byte) {
        if (byte == '\r') {
            column_ = 1;
            wrap_pending_ = false;
        } else if (byte == '\n') {
            wrap_pending_ = false;
            line_feed();
        } else if (byte == '\b') {
            wrap_pending_ = false;
            if (column_ > 1) --column_;
        } else if (byte >= 0x20) {
            if (wrap_pending_) {
                column_ = 1;
                wrap_pending_ = false;
                line_feed();
            }
            if (column_ < columns_) {
                ++column_;
            } else {
                wrap_pending_ = true;
            }
        }
    }

    TextCoding coding_ = TextCoding::from_locale;
    bool colours_;
    KeyInput input_{STDIN_FILENO};
    std::string out_;
    std::string colour_;  // the colour sequence in force; empty before the first
    int rows_ = 25;
    int columns_ = kScreenColumns;
    int row_ = 1;
    int column_ = 1;
    bool wrap_pending_ = false;  // a character stands in the last column
    int forward_ = 0;            // columns blanked that the terminal's cursor has not yet moved past
};

}  // namespace

std::unique_ptr<Console> make_terminal_console(bool colours) {
    return std::make_unique<TerminalConsole>(colours);
}

}  // namespace mxk
