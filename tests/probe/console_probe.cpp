// Drives the console of the program (make_console) for the console tests:
// one scene per run, named by the first argument. Reaches no disk.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "services/console/console.h"
#include "services/console/console_helpers.h"
#include "services/process/signals.h"

namespace {

using mxk::Console;
using mxk::Key;

void say(Console& console, const std::string& text) {
    console.print(text);
    console.end_line();
}

std::string describe(const Key& key) {
    switch (key.kind) {
    case Key::Kind::none: return "none";
    case Key::Kind::special: return "special";
    case Key::Kind::end_of_input: return "end";
    case Key::Kind::screen_lost: return "lost";
    case Key::Kind::character: break;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(key.character));
    return std::string("char ") + hex;
}

// "keys N": N keys, one line each; stops early at the end of input.
void keys(Console& console, int count) {
    say(console, "ready");
    for (int i = 0; i < count; ++i) {
        const Key key = console.wait_for_key();
        say(console, "key " + describe(key));
        if (key.kind == Key::Kind::end_of_input) break;
    }
    say(console, "done");
}

// "poll": a poll before any key is typed, then polls until a key comes.
void poll(Console& console) {
    say(console, "poll " + describe(console.poll_key()));
    say(console, "ready");
    Key key;
    while ((key = console.poll_key()).kind == Key::Kind::none) ::usleep(10000);
    say(console, "got " + describe(key));
}

// "line": a prompt, the answer, then the answer and the cursor's row.
void line(Console& console) {
    console.clear();
    console.print("prompt>");
    std::string answer;
    console.read_line(answer);
    const int row = console.cursor_row();
    console.print("|");
    console.move_cursor(row + 2, 1);
    console.print("answer=[" + answer + "] row=" + std::to_string(row));
    console.end_line();
}

// "colours": foreground f on background f % 8 in column f + 1 of row 1,
// then ordinary text; ends in yellow on blue.
void colours(Console& console) {
    console.clear();
    for (int f = 0; f < 16; ++f) {
        console.set_colours(f, f % 8);
        console.print("#");
    }
    console.set_colours(7, 0);
    console.print("o");
    console.end_line();
    say(console, "done");
    console.set_colours(14, 1);  // left for the end of the program to undo
}

// "rows": the probe's answer, from row 3 column 40.
void rows(Console& console) {
    console.clear();
    console.move_cursor(3, 40);
    const int found = mxk::probe_screen_rows(console);
    const int row = console.cursor_row();
    console.print("rows=" + std::to_string(found) + " row=" + std::to_string(row));
    console.end_line();
}

// "beyond": a move to the row below the last fails and moves nothing.
void beyond(Console& console, int screen_rows) {
    console.clear();
    console.move_cursor(2, 5);
    const bool moved = console.move_cursor(screen_rows + 1, 1);
    console.print(moved ? "moved" : "refused");
    console.end_line();
}

// "erase": a screen full of '#', a key, then erase_ten_lines(22) and "E"
// at the cursor.
void erase(Console& console) {
    console.clear();
    for (int r = 1; r <= 25; ++r) {
        console.move_cursor(r, 1);
        console.print(std::string(80, '#'));
    }
    console.wait_for_key();
    mxk::erase_ten_lines(console, 22);
    console.print("E");
    console.wait_for_key();
}

// "scroll": as the program starts (an empty line, a clear), then 30 lines
// on a screen of 25, then text at column 20 of the cursor's row.
void scroll(Console& console) {
    console.end_line();
    console.clear();
    for (int i = 1; i <= 30; ++i) say(console, "line " + std::to_string(i));
    const int row = console.cursor_row();
    console.move_cursor(row, 20);
    console.print("here " + std::to_string(row));
    console.flush();
    console.wait_for_key();
}

// "wrap N": N characters from column 1, then the cursor's row on row 5.
void wrap(Console& console, int count) {
    console.clear();
    console.print(std::string(static_cast<std::size_t>(count), 'w'));
    const int row = console.cursor_row();
    console.move_cursor(5, 1);
    console.print("row=" + std::to_string(row));
    console.end_line();
}

// "wait": one key, then a line that a signal must prevent.
void wait(Console& console) {
    say(console, "waiting");
    mxk::wait_key(console);
    say(console, "after");
}

// "read": one plain read of standard input, as a file call that a stop in
// its middle must not fail; then what it gave.
void plain_read(Console& console) {
    say(console, "reading");
    console.flush();
    char buffer[16];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    say(console, got < 0 ? std::string("read failed: ") + std::strerror(errno) : "read " + std::to_string(got));
}

// "text BYTES": the bytes as code page 437 text (hex pairs).
void text(Console& console, const char* hex) {
    std::string bytes;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    console.print(bytes);
    console.end_line();
    say(console, "done");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    mxk::install_signal_handlers();
    auto console = mxk::make_console();
    const std::string scene = argv[1];
    const int number = argc > 2 ? std::atoi(argv[2]) : 0;
    if (scene == "keys") keys(*console, number);
    else if (scene == "poll") poll(*console);
    else if (scene == "line") line(*console);
    else if (scene == "colours") colours(*console);
    else if (scene == "rows") rows(*console);
    else if (scene == "beyond") beyond(*console, number);
    else if (scene == "erase") erase(*console);
    else if (scene == "scroll") scroll(*console);
    else if (scene == "wrap") wrap(*console, number);
    else if (scene == "wait") wait(*console);
    else if (scene == "read") plain_read(*console);
    else if (scene == "text" && argc > 2) text(*console, argv[2]);
    else return 2;
    console->flush();
    return 0;
}
