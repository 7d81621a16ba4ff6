// The full-screen editor: "cur" as read, the command bar, "new" as edited,
// and one message row below them.
#pragma once

#include <string_view>

#include "program/program.h"

namespace mxk {

class Console;

// Edits the field table decoded from the sector buffer; on save the sector
// buffer takes the entries and `outcome` becomes 1, on quit both stay.
// Returns with the cursor at column 1 of the message row, which shows no
// message then.
void editor_loop(Program& program, int& outcome);

// The message row blanked to the end of the editor's 80 columns, so that no
// character of a long answer stays; the cursor at its column 1.
void clear_message_row(Console& console, int message_row);
// `text` alone on the message row; the cursor ends at its column 1.
void show_message(Console& console, int message_row, std::string_view text);
// "new" printed again over the ten rows above the message row.
void redraw_new_table(Program& program, int message_row);
// The whole editor drawn again on a cleared screen, after a stop or a
// resize: "cur" from the sector buffer, "new" from the field table. Returns
// the message row, blank, with the cursor at its column 1.
int redraw_editor(Program& program);

}  // namespace mxk
