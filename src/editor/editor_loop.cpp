#include "editor/editor_loop.h"

#include <string>

#include "editor/edit_entry.h"
#include "ptable/entries.h"
#include "ptable/partition_view.h"
#include "services/console.h"
#include "services/console_helpers.h"

namespace mxk {
namespace {

constexpr std::string_view kCommandBar =
    "         [Q] quit / [S] save / [R] reset / [B] blank / [x] edit entry 1-4      ";

// The command a key stands for, upper-cased. A key of several bytes (an
// arrow, a function key) is no command, and the end of input quits.
char command_of(const Key& key) {
    switch (key.kind) {
        case Key::Kind::character:
            return key.character >= 'a' && key.character <= 'z' ? static_cast<char>(key.character - 'a' + 'A')
                                                                : key.character;
        case Key::Kind::end_of_input: return 'Q';
        case Key::Kind::special:
        case Key::Kind::none: break;
    }
    return 0;
}

}  // namespace

void clear_message_row(Console& console, int message_row) {
    console.move_cursor(message_row, 1);
    console.blank(75);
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

void editor_loop(Program& program, int& outcome) {
    Console& console = program.console;
    decode_entries(program);
    show_partition_table(program, "cur");
    console.set_colours(14, 1);
    console.print(kCommandBar);
    console.set_colours(7, 0);
    console.end_line();
    show_partition_table(program, "new");
    const int message_row = console.cursor_row();

    // Waiting blocks instead of polling in a loop: the same keys, no spinning.
    for (char command = 0; command != 'Q';) {
        command = command_of(console.wait_for_key());
        switch (command) {
            case '1': case '2': case '3': case '4':
                edit_entry(program, command - '0');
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
                show_message(console, message_row, "Partition Tables Reset to original values");
                break;
            case 'B':
                program.fields = FieldTable{};
                redraw_new_table(program, message_row);
                show_message(console, message_row, "Partition Tables Blanked");
                break;
            default:
                break;
        }
    }
}

}  // namespace mxk
