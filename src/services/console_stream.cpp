#include <unistd.h>

#include "services/console_backends.h"
#include "services/cp437.h"
#include "services/key_input.h"

namespace mxk {
namespace {

// Standard output that is not a terminal: text as it stands, nothing else.
// The rows probe finds 50 rows here, since every row can be reached.
class StreamConsole final : public Console {
public:
    ~StreamConsole() override { flush(); }
    void clear() override { row_ = 1; }
    void print(std::string_view text) override {
        coding_ = resolve_coding(coding_, text);
        append_text(out_, text, coding_);
    }
    void end_line() override { out_ += "\r\n"; ++row_; }
    void set_colours(int, int) override {}
    bool move_cursor(int row, int) override { row_ = row; return true; }
    int cursor_row() override { return row_; }
    Key poll_key() override { return read_key(*this, input_, KeyWait::no); }
    Key wait_for_key() override { return read_key(*this, input_, KeyWait::yes); }
    // The line goes into the output once it is complete, as a screen would
    // show it; Backspace takes back the last character.
    std::string read_line() override {
        RawMode raw(STDIN_FILENO);  // for the whole line, also between keys
        std::string line;
        for (;;) {
            const Key key = wait_for_key();
            if (key.kind == Key::Kind::end_of_input) break;
            if (key.kind != Key::Kind::character) continue;
            const auto c = static_cast<unsigned char>(key.character);
            if (c == '\r') break;
            if (c == 0x7F || c == 0x08) {
                if (!line.empty()) line.pop_back();
            } else if (c >= 0x20 && c < 0x7F) {
                line += key.character;
            }
        }
        print(line);
        return line;
    }
    void flush() override { write_out(out_); }

private:
    TextCoding coding_ = TextCoding::from_locale;
    KeyInput input_{STDIN_FILENO};
    std::string out_;
    int row_ = 1;
};

}  // namespace

std::unique_ptr<Console> make_stream_console() {
    return std::make_unique<StreamConsole>();
}

}  // namespace mxk
