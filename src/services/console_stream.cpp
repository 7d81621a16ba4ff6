#include <unistd.h>

#include "services/console.h"

namespace mxk {
namespace {

// Standard output that is not a terminal: text as it stands, nothing else.
class StreamConsole final : public Console {
public:
    ~StreamConsole() override { flush(); }
    void clear() override {}
    void print(std::string_view text) override { out_ += text; }
    void end_line() override { out_ += "\r\n"; ++row_; }
    void set_colours(int, int) override {}
    bool move_cursor(int row, int) override { row_ = row; return true; }
    int cursor_row() override { return row_; }
    Key poll_key() override { return wait_for_key(); }
    Key wait_for_key() override {
        flush();
        char c;
        if (::read(STDIN_FILENO, &c, 1) != 1) return {Key::Kind::end_of_input};
        return {Key::Kind::character, c};
    }
    std::string read_line() override {
        flush();
        std::string line;
        char c;
        while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void flush() override {
        std::size_t done = 0;
        while (done < out_.size()) {
            ssize_t n = ::write(STDOUT_FILENO, out_.data() + done, out_.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        out_.clear();
    }

private:
    std::string out_;
    int row_ = 1;
};

}  // namespace

std::unique_ptr<Console> make_console() { return std::make_unique<StreamConsole>(); }

}  // namespace mxk
