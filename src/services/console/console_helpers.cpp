#include "services/console/console_helpers.h"

namespace mxk {

// A screen lost meanwhile is no key press; the lines above stay as they were.
void wait_key(Console& console) {
    while (console.wait_for_key().kind == Key::Kind::screen_lost) {}
}

void erase_ten_lines(Console& console, int row) {
    console.move_cursor(row - 10, 1);
    for (int i = 0; i < 10; ++i) {
        console.blank(78);
        console.end_line();
    }
    console.move_cursor(row - 10, 1);
}

int probe_screen_rows(Console& console) {
    const int row = console.cursor_row();
    const int rows = console.move_cursor(26, 1) ? 50 : 25;
    console.move_cursor(row, 1);
    return rows;
}

}  // namespace mxk
