// The entry field editor: the ten fields of one partition entry, asked one
// by one on the message row, each checked against its own range.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "editor/editor_loop.h"
#include "program/program.h"

namespace mxk {

enum class AnswerBase { decimal, hexadecimal };

// The number an answer line stands for, or nothing when the answer is empty
// (the field keeps its value). Leading blanks are dropped, the answer ends at
// the first comma, and a leading double quote takes the text up to the next
// one (an answer of blanks only is empty too). A hexadecimal answer is
// read as "&h" followed by it.
std::optional<double> parse_answer(std::string_view typed, AnswerBase base);

// The value to store for x, or nothing when x lies outside 0..maximum; the
// range is tested before rounding, and a halfway value goes to the even one.
std::optional<std::uint32_t> accept_value(double x, std::uint32_t maximum);

// Asks for the ten fields of entry `entry` (1-4) on the row the cursor stands
// on, redrawing "new" after each accepted value; returns with that row blank
// and the cursor at its column 1 (another row when a stop or a resize had
// the whole editor drawn again, under `heading`). False when the user quit
// while the terminal was too small (see redraw_editor): the fields asked
// before stay as answered, and the screen shows no editor.
[[nodiscard]] bool edit_entry(Program& program, int entry, const EditorHeading& heading);

}  // namespace mxk
