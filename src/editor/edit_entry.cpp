/*
 * Asks for the fields of one partition entry in turn and stores each accepted number in the field
 * table, not in the sector; the editor's save does that. A table of prompts drives it, giving each
 * question its place in the entry, number base, limit and rejection text. An answer is cut to its
 * text, converted, tested and rounded, and a refused one is asked again. A resize or stop can
 * redraw the screen at any wait, so the message row is passed by reference and updated after each
 * redraw.
 */
#include "editor/edit_entry.h"

#include <array>
#include <string>

#include "program/number.h"
#include "services/console/console.h"

namespace mxk {
namespace {

// One question. The position in the prompt table sets when it is asked, `field` where the answer
// goes: Start Cylinder is asked second but stored at index 3.
struct FieldPrompt {
    std::string_view prompt;
    std::size_t field;  // index into a field table row: field number - 1
    AnswerBase base;
    // The largest value accepted, itself included.
    std::uint32_t maximum;
    std::string_view rejection;
};

// In the order of the screen columns, not of the entry bytes.
constexpr std::array<FieldPrompt, kFieldCount> kPrompts{{
    {"Partition Active (dec) >", 0, AnswerBase::decimal, 255, "Invalid entry for Partition Active value. press a key"},
    {"Start Cylinder (dec) >", 3, AnswerBase::decimal, 1023, "Invalid entry for Start Cylinder value. press a key"},
    {"Start Head (dec) >", 1, AnswerBase::decimal, 255, "Invalid entry for Start Head value. press a key"},
    {"Start Sector (dec) >", 2, AnswerBase::decimal, 63, "Invalid entry for Start Sector value. press a key"},
    {"Partition Type (hex) >", 4, AnswerBase::hexadecimal, 255, "Invalid entry for Partition Type value. press a key"},
    {"End Cylinder (dec) >", 7, AnswerBase::decimal, 1023, "Invalid entry for End Cylinder value. press a key"},
    {"End Head (dec) >", 5, AnswerBase::decimal, 254, "Invalid entry for End Head value. press a key"},
    {"End Sector (dec) >", 6, AnswerBase::decimal, 63, "Invalid entry for End Sector value. press a key"},
    {"LBA Start (dec) >", 8, AnswerBase::decimal, 2147483647, "Invalid entry for LBA Start value. press a key"},
    {"LBA Length (dec) >", 9, AnswerBase::decimal, 2147483647, "Invalid entry for LBA Length value. press a key"},
}};

// The answer to `prompt`, asked at the message row. A screen lost while it
// is typed is drawn again, with the prompt and what was typed so far;
// nothing when the user quit meanwhile.
std::optional<std::string> ask(Program& program, const EditorHeading& heading, int& message_row,
                               std::string_view prompt) {
    Console& console = program.console;
    clear_message_row(console, message_row);
    console.print(prompt);
    std::string typed;
    // `typed` is declared outside the loop because a read broken off by a lost screen goes on from
    // the text already in it.
    while (!console.read_line(typed)) {
        const std::optional<int> row = redraw_editor(program, heading);
        if (!row) return std::nullopt;
        message_row = *row;
        console.print(prompt);
    }
    return typed;
}

// A rejection on the message row until a key is pressed; false when the
// user quit meanwhile.
bool refuse(Program& program, const EditorHeading& heading, int& message_row, std::string_view rejection) {
    Console& console = program.console;
    clear_message_row(console, message_row);
    console.print(rejection);
    // Any key ends the wait, and so does the end of input; only a lost screen goes round again.
    while (console.wait_for_key().kind == Key::Kind::screen_lost) {
        const std::optional<int> row = redraw_editor(program, heading);
        if (!row) return false;
        message_row = *row;
        console.print(rejection);
    }
    return true;
}

// True means go on to the next field, whether a value was stored or an empty answer kept the old
// one. False means the user quit.
bool ask_field(Program& program, const EditorHeading& heading, int& message_row, int entry,
               const FieldPrompt& step) {
    for (;;) {
        const std::optional<std::string> answer = ask(program, heading, message_row, step.prompt);
        if (!answer) return false;
        const std::optional<double> x = parse_answer(*answer, step.base);
        if (!x) return true;
        const std::optional<std::uint32_t> value = accept_value(*x, step.maximum);
        if (value) {
            // Entries count from 1 and rows from 0: Start Cylinder of entry 2 goes to
            // fields[1][3]. The store must precede the redraw, which shows the table from these
            // fields.
            program.fields[entry - 1][step.field] = *value;
            redraw_new_table(program, message_row);
            return true;
        }
        if (!refuse(program, heading, message_row, step.rejection)) return false;
    }
}

}  // namespace

std::optional<double> parse_answer(std::string_view typed, AnswerBase base) {
    const std::size_t start = typed.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view answer = typed.substr(start);
    // Quotes protect a comma: "12,5" in quotes stays whole, while a bare 12,5 gives 12. If the
    // closing quote or the comma is not there, find returns npos and substr keeps all the rest.
    if (answer.front() == '"') {
        answer.remove_prefix(1);
        answer = answer.substr(0, answer.find('"'));
    } else {
        answer = answer.substr(0, answer.find(','));
    }
    // A second test for emptiness, as the cut may leave nothing: an answer of ",5" keeps the
    // field's value.
    if (answer.find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
    if (base == AnswerBase::hexadecimal) return convert_number("&h" + std::string(answer));
    return convert_number(answer);
}

std::optional<std::uint32_t> accept_value(double x, std::uint32_t maximum) {
    // The negated test also refuses a value that is not a number.
    if (!(x >= 0 && x <= maximum)) return std::nullopt;
    // With a maximum of 63, 62.5 is stored as 62, while 63.4 has already been refused although it
    // would round to 63. Since x is at most a whole maximum, rounding cannot carry it past the
    // limit.
    return static_cast<std::uint32_t>(round_half_even(x));
}

bool edit_entry(Program& program, int entry, const EditorHeading& heading) {
    Console& console = program.console;
    // The caller has to leave the cursor on the message row, as its position is the only word of
    // where that row is.
    int message_row = console.cursor_row();
    for (const FieldPrompt& step : kPrompts) {
        if (!ask_field(program, heading, message_row, entry, step)) return false;
    }
    // Also puts the cursor back on the row, where editor_loop reads its new message row from.
    clear_message_row(console, message_row);
    return true;
}

}  // namespace mxk
