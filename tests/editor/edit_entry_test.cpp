#include "editor/edit_entry.h"

#include <gtest/gtest.h>

#include "services/disk/disk.h"
#include "support/transcript_console.h"

namespace mxk {
namespace {

// An answer as the entry editor stores it: nothing (the field keeps its
// value), a rejection, or the value stored.
struct AnswerCase {
    const char* typed;
    AnswerBase base;
    std::uint32_t maximum;
    std::optional<std::uint32_t> stored;  // nullopt: rejected or kept (see `empty`)
    bool empty = false;
};

constexpr std::uint32_t kLba = 2147483647;
constexpr AnswerBase kDec = AnswerBase::decimal;
constexpr AnswerBase kHex = AnswerBase::hexadecimal;

const AnswerCase kAnswers[] = {
    // Empty answers keep the field.
    {"", kDec, 255, std::nullopt, true},
    {"   \t ", kDec, 255, std::nullopt, true},
    {",34", kDec, 255, std::nullopt, true},
    {"\"\"", kDec, 255, std::nullopt, true},
    {"\"  \"", kDec, 255, std::nullopt, true},
    // Answer text: leading blanks, the first comma, the double-quote form.
    {"  12", kDec, 255, 12},
    {"\t12", kDec, 255, 12},
    {"12,34", kDec, 255, 12},
    {"\"12,34\"", kDec, 1023, 12},
    {"\"7", kDec, 255, 7},
    {"\"8\"9", kDec, 255, 8},
    {" \"5\",6", kDec, 255, 5},
    // Text that holds no number reads as 0, which every field accepts.
    {"xyz", kDec, 255, 0},
    {"abc", kDec, 1023, 0},
    // Inclusive ranges.
    {"255", kDec, 255, 255},
    {"255", kDec, 254, std::nullopt},
    {"1023", kDec, 1023, 1023},
    {"1024", kDec, 1023, std::nullopt},
    {"0", kDec, 63, 0},
    {"64", kDec, 63, std::nullopt},
    {"2147483647", kDec, kLba, 2147483647u},
    {"2147483648", kDec, kLba, std::nullopt},
    {"4294967296", kDec, kLba, std::nullopt},
    {"-1", kDec, 255, std::nullopt},
    {"-1", kDec, kLba, std::nullopt},
    {"-0", kDec, 255, 0},
    // The range is tested before rounding; halfway goes to the even number.
    {"62.6", kDec, 63, 63},
    {"63.4", kDec, 63, std::nullopt},
    {"1.5", kDec, 255, 2},
    {"2.5", kDec, 255, 2},
    {"0.5", kDec, 255, 0},
    {"-0.4", kDec, 255, std::nullopt},
    {"1e3", kDec, 1023, 1000},
    {"1e400", kDec, kLba, std::nullopt},
    // Decimal fields also take the radix form.
    {"&h3FF", kDec, 1023, 1023},
    {"&HFFFF", kDec, 1023, std::nullopt},
    // The Partition Type is read as "&h" + the answer.
    {"83", kHex, 255, 0x83},
    {"ff", kHex, 255, 255},
    {"FF", kHex, 255, 255},
    {"0b", kHex, 255, 0x0B},
    {"  7", kHex, 255, 7},
    {"100", kHex, 255, std::nullopt},
    {"abc", kHex, 255, std::nullopt},
    {"FFFF", kHex, 255, std::nullopt},
    {"0x83", kHex, 255, 0},
    {"&h83", kHex, 255, 0},
    {"xyz", kHex, 255, 0},
};

TEST(EditEntryAnswers, FollowTheAnswerRangeAndRoundingRules) {
    for (const AnswerCase& c : kAnswers) {
        SCOPED_TRACE(std::string("typed [") + c.typed + "] hex " + std::to_string(c.base == kHex) + " max " +
                     std::to_string(c.maximum));
        const std::optional<double> x = parse_answer(c.typed, c.base);
        ASSERT_EQ(x.has_value(), !c.empty);
        if (c.empty) continue;
        EXPECT_EQ(accept_value(*x, c.maximum), c.stored);
    }
}

TEST(EditEntryAnswers, ANumberThatIsNotANumberIsRejected) {
    EXPECT_EQ(accept_value(std::numeric_limits<double>::quiet_NaN(), 255), std::nullopt);
    EXPECT_EQ(accept_value(-std::numeric_limits<double>::infinity(), 255), std::nullopt);
}

class EditEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        console.row = 22;  // the message row below a "new" table drawn at rows 12-21
        program.fields[1] = {128, 1, 1, 0, 7, 254, 63, 1023, 63, 41770945};
    }
    void answer(std::initializer_list<const char*> lines) {
        for (const char* line : lines) console.lines.emplace_back(line);
    }
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (std::size_t at = console.text.find(text); at != std::string::npos; at = console.text.find(text, at + 1)) ++n;
        return n;
    }

    test::TranscriptConsole console;
    Disk disk;
    Program program{console, disk};
    const EditorHeading heading{"Edit Partition Tables for disk 128 (0) "};
};

TEST_F(EditEntryTest, AsksTheTenFieldsInScreenColumnOrder) {
    answer({"11", "12", "13", "14", "15", "16", "17", "18", "19", "20"});
    EXPECT_TRUE(edit_entry(program, 3, heading));
    // Field numbers: 1 Active, 2 Start Head, 3 Start Sector, 4 Start Cylinder, 5 Type,
    // 6 End Head, 7 End Sector, 8 End Cylinder, 9 LBA Start, 10 LBA Length.
    const std::array<std::uint32_t, kFieldCount> expected{11, 13, 14, 12, 0x15, 17, 18, 16, 19, 20};
    EXPECT_EQ(program.fields[2], expected);
    EXPECT_EQ(program.fields[1], (std::array<std::uint32_t, kFieldCount>{128, 1, 1, 0, 7, 254, 63, 1023, 63, 41770945}));
    const char* prompts[] = {"Partition Active (dec) >", "Start Cylinder (dec) >", "Start Head (dec) >",
                             "Start Sector (dec) >",     "Partition Type (hex) >", "End Cylinder (dec) >",
                             "End Head (dec) >",         "End Sector (dec) >",     "LBA Start (dec) >",
                             "LBA Length (dec) >"};
    std::size_t at = 0;
    int typed = 11;
    for (const char* prompt : prompts) {
        const std::size_t found = console.text.find(prompt + std::to_string(typed++), at);
        ASSERT_NE(found, std::string::npos) << prompt;
        at = found + 1;
    }
    // One redraw of "new" after each accepted value.
    EXPECT_EQ(count("new      ACT"), 10u);
    EXPECT_EQ(console.row, 22);
}

TEST_F(EditEntryTest, EnterAtEveryPromptChangesNothingAndRedrawsNothing) {
    const FieldTable before = program.fields;
    EXPECT_TRUE(edit_entry(program, 2, heading));
    EXPECT_EQ(program.fields, before);
    EXPECT_EQ(count("new"), 0u);
    EXPECT_EQ(count("LBA Length (dec) >"), 1u);
    EXPECT_EQ(console.row, 22);
    // Blanked over the whole 80 columns at the end, with the cursor at its start.
    EXPECT_EQ(console.text.substr(console.text.size() - 80), std::string(80, ' '));
}

TEST_F(EditEntryTest, ARejectedAnswerWaitsForAKeyAndAsksAgain) {
    // End Head 255: rejected; then the same prompt again, answered 200.
    // Then End Sector 64 rejected and left empty at the repeated prompt.
    answer({"", "", "", "", "", "", "255", "200", "64", "", "", ""});
    console.keys = {{Key::Kind::character, 'x'}, {Key::Kind::special}};
    EXPECT_TRUE(edit_entry(program, 2, heading));
    EXPECT_EQ(program.fields[1][5], 200u);
    EXPECT_EQ(program.fields[1][6], 63u);
    EXPECT_TRUE(console.keys.empty()) << "each rejection takes one key";
    EXPECT_EQ(count("Invalid entry for End Head value. press a key"), 1u);
    EXPECT_EQ(count("Invalid entry for End Sector value. press a key"), 1u);
    EXPECT_EQ(count("End Head (dec) >"), 2u);
    EXPECT_EQ(count("End Sector (dec) >"), 2u);
    EXPECT_EQ(count("new      ACT"), 1u) << "only the accepted value redraws";
    // The message replaces the prompt on the blanked row.
    EXPECT_NE(console.text.find("End Head (dec) >255" + std::string(80, ' ') +
                                "Invalid entry for End Head value. press a key" + std::string(80, ' ') +
                                "End Head (dec) >200"),
              std::string::npos);
}

// A stop or a resize in the middle of an answer, or at a rejection: the
// whole editor is drawn again, the prompt and what was typed come back, and
// the answer goes on where it was.
TEST_F(EditEntryTest, ALostScreenAsksAgainWithWhatWasTyped) {
    const std::string lost(test::TranscriptConsole::kScreenLost);
    answer({"", ("10" + lost).c_str(), "23", "", "", "", "", "", "", "", ""});
    EXPECT_TRUE(edit_entry(program, 1, heading));
    EXPECT_EQ(program.fields[0][3], 1023u) << "10, then 23 after the redraw";
    EXPECT_EQ(console.clears, 1);
    EXPECT_NE(console.text.find("Mx-kelv, version 1.0 [build 0.9.4]\r\n\r\nEdit Partition Tables for disk 128 (0) \r\n"
                                "cur      ACT"),
              std::string::npos)
        << "the banner and the heading above the editor, as at the start";
    EXPECT_EQ(count("cur      ACT"), 1u);
    EXPECT_EQ(count("Start Cylinder (dec) >"), 2u);
    EXPECT_EQ(console.row, 25) << "the message row of the editor drawn under the banner and the heading";

    console.text.clear();
    console.clears = 0;
    answer({"", "", "", "", "", "", "255", "", "", "", ""});
    console.keys = {{Key::Kind::screen_lost}, {Key::Kind::character, 'x'}};
    EXPECT_TRUE(edit_entry(program, 2, heading));
    EXPECT_EQ(console.clears, 1);
    EXPECT_TRUE(console.keys.empty());
    EXPECT_EQ(count("Invalid entry for End Head value. press a key"), 2u) << "shown again after the redraw";
    EXPECT_EQ(count("End Head (dec) >"), 2u);
}

TEST_F(EditEntryTest, EndOfInputLeavesEveryFieldAsItWas) {
    // A closed terminal: no lines, no keys. The entry editor must return.
    answer({"999"});
    const FieldTable before = program.fields;
    EXPECT_TRUE(edit_entry(program, 2, heading));
    EXPECT_EQ(program.fields, before);
}

}  // namespace
}  // namespace mxk
