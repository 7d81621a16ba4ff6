#include "editor/editor_loop.h"

#include <string>

#include "editor/edit_entry.h"
#include "program/banner.h"
#include "ptable/entries.h"
#include "ptable/partition_view.h"
#include "services/console/console.h"
#include "services/console/console_helpers.h"

namespace mxk {
namespace {

constexpr std::string_view kCommandBar =
    "         [Q] quit / [S] save / [R] reset / [B] blank / [x] edit entry 1-4      ";
constexpr int kEditorColumns = 80;
constexpr int kEditorRows = 24;

// The command a key stands for, upper-cased. A key of several bytes (an
// arrow, a function key) is no command, and the end of input quits.
char command_of(const Key& key) {
    switch (key.kind) {
        case Key::Kind::character:
            return key.character >= 'a' && key.character <= 'z' ? static_cast<char>(key.character - 'a' + 'A')
                                                                : key.character;
        case Key::Kind::end_of_input: return 'Q';
        case Key::Kind::special:
        case Key::Kind::none:
        case Key::Kind::screen_lost: break;
    }
    return 0;
}

// "cur" from the sector buffer as read, the command bar, and "new" from the
// field table; returns the row below them, the message row.
int draw_editor(Program& program) {
    Console& console = program.console;
    const FieldTable edited = program.fields;
    decode_entries(program);
    show_partition_table(program, "cur");
    program.fields = edited;
    console.set_colours(14, 1);
    console.print(kCommandBar);
    console.set_colours(7, 0);
    console.end_line();
    show_partition_table(program, "new");
    return console.cursor_row();
}

// Below 80x24 the editor's rows would wrap into one another: one line asks
// for a larger terminal until there is one. Keys typed unseen meanwhile do
// nothing, except Q (and the end of input), which quits: false.
bool wait_for_room(Console& console) {
    for (;;) {
        const std::optional<ScreenSize> size = console.screen_size();
        if (!size || (size->columns >= kEditorColumns && size->rows >= kEditorRows)) return true;
        const std::string line = "The editor needs 80x24 (now " + std::to_string(size->columns) + "x" +
                                 std::to_string(size->rows) + "); Q quits without saving";
        console.clear();
        console.print(line);
        for (Key key = console.wait_for_key(); key.kind != Key::Kind::screen_lost; key = console.wait_for_key()) {
            if (command_of(key) == 'Q') {
                console.end_line();
                return false;
            }
        }
    }
}

// Keys stay single and unechoed for the whole session: a key typed while
// the editor draws must not be written over its screen.
class SingleKeys {
public:
    explicit SingleKeys(Console& console) : console_(console) { console_.hold_single_keys(); }
    ~SingleKeys() { console_.release_single_keys(); }
    SingleKeys(const SingleKeys&) = delete;
    SingleKeys& operator=(const SingleKeys&) = delete;

private:
    Console& console_;
};

}  // namespace

void clear_message_row(Console& console, int message_row) {
    console.move_cursor(message_row, 1);
    console.blank(kEditorColumns);
    console.move_cursor(message_row, 1);
}

void show_message(Console& console, int message_row, std::string_view text) {
    clear_message_row(console, message_row);
    console.print(text);
    console.move_cursor(message_row, 1);
}

void redraw_new_table(Program& program, int message_row) {
    erase_ten_lines(program.console, message_row);
    show_partition_table(program, "new");
}

std::optional<int> redraw_editor(Program& program, const EditorHeading& heading) {
    Console& console = program.console;
    if (!wait_for_room(console)) return std::nullopt;
    console.clear();
    print_banner(program);
    for (const std::string& line : heading) print_line(console, line);
    return draw_editor(program);
}

void editor_loop(Program& program, const EditorHeading& heading, int& outcome) {
    Console& console = program.console;
    const SingleKeys single_keys(console);
    decode_entries(program);
    int message_row = draw_editor(program);
    std::string_view message;  // what the message row shows; empty: nothing

    // Waiting blocks instead of polling in a loop: the same keys, no spinning.
    for (char command = 0; command != 'Q';) {
        const Key key = console.wait_for_key();
        if (key.kind == Key::Kind::screen_lost) {
            const std::optional<int> row = redraw_editor(program, heading);
            if (!row) return;  // quit while the terminal was too small: no message row to clear
            message_row = *row;
            if (!message.empty()) show_message(console, message_row, message);
            continue;
        }
        command = command_of(key);
        switch (command) {
            case '1': case '2': case '3': case '4':
                if (!edit_entry(program, command - '0', heading)) return;  // as above
                message_row = console.cursor_row();  // drawn again meanwhile, it may have moved
                message = {};
                break;
            case 'S':
                encode_entries(program);
                store_entries(program);
                outcome = 1;
                command = 'Q';
                break;
            case 'R':
                decode_entries(program);
                redraw_new_table(program, message_row);
                message = "Partition Tables Reset to original values";
                show_message(console, message_row, message);
                break;
            case 'B':
                program.fields = FieldTable{};
                redraw_new_table(program, message_row);
                message = "Partition Tables Blanked";
                show_message(console, message_row, message);
                break;
            default:
                break;
        }
    }
    // The edit action's closing line goes on this row: no message under it.
    if (!message.empty()) clear_message_row(console, message_row);
}

}  // namespace mxk
