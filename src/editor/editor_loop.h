// The full-screen editor: "cur" as read, the command bar, "new" as edited,
// and one message row below them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "program/program.h"

namespace mxk {

class Console;

// The lines the edit action printed under the banner before the editor
// opened (its heading; for a backup file also the reader's line). A redraw
// prints them again, so that it draws what a start at that size draws.
using EditorHeading = std::vector<std::string>;

// Edits the field table decoded from the sector buffer; on save the sector
// buffer takes the entries and `outcome` becomes 1, on quit both stay.
// Returns with the cursor at column 1 of the message row, which shows no
// message then (or of the row below the line that asked for a larger
// terminal, when Q was pressed there).
void editor_loop(Program& program, const EditorHeading& heading, int& outcome);

// The message row blanked to the end of the editor's 80 columns, so that no
// character of a long answer stays; the cursor at its column 1.
void clear_message_row(Console& console, int message_row);
// `text` alone on the message row; the cursor ends at its column 1.
void show_message(Console& console, int message_row, std::string_view text);
// "new" printed again over the ten rows above the message row.
void redraw_new_table(Program& program, int message_row);
// The whole screen drawn again, after a stop or a resize, as a start at
// this size draws it: the banner, the heading, "cur" from the sector buffer,
// "new" from the field table. Returns the message row, blank, with the
// cursor at its column 1. On a terminal below 80x24 one line asks for a
// larger one first, until it is; keys other than Q do nothing meanwhile,
// and Q (or the end of input) gives nothing: the user quits.
std::optional<int> redraw_editor(Program& program, const EditorHeading& heading);

}  // namespace mxk
