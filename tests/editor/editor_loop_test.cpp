/*
 * Drives the editor loop without a terminal: a scripted console hands out queued keys and answer
 * lines and records what is drawn, and the checks read that transcript, the sector and the
 * outcome. Keys act on entries decoded from the sector; a save encodes them back and sets the
 * outcome to 1, while quit and end of input leave both alone. The fixture is new for each test,
 * but within one test the sector, the text and the row carry over from run to run.
 */
#include "editor/editor_loop.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "services/disk/disk.h"
#include "support/transcript_console.h"

namespace mxk {
namespace {

Key character(char c) { return {Key::Kind::character, c}; }

class EditorLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is cut to 8 bits, so byte 446 is 446 * 7 + 1 = 3123, which is 33h. None of the
        // 64 table bytes comes out as 0, so blanking changes every one of them.
        for (std::size_t i = 0; i < kSectorSize; ++i) program.sector[i] = static_cast<std::uint8_t>(i * 7 + 1);
        program.sector[510] = 0x55;
        program.sector[511] = 0xAA;
        // Copied only after the signature is in place, so that whole-sector comparisons include
        // it.
        read = program.sector;
        console.row = 5;  // below the banner and the heading
    }
    // Replaces the queued keys and starts the outcome at 0, so 1 means saved. It resets nothing
    // else: a test that runs twice clears the text, row or sector itself where its checks depend
    // on them.
    int run(std::initializer_list<Key> keys) {
        console.keys = keys;
        int outcome = 0;
        editor_loop(program, heading, outcome);
        return outcome;
    }

    test::TranscriptConsole console;
    Disk disk;
    Program program{console, disk};
    Sector read{};
    // A plain start does not draw these lines, it begins at "cur"; they appear only when a lost
    // screen is drawn again.
    const EditorHeading heading{"Edit Partition Tables in file 128 (0), from file SAVED.128 :",
                                "Validating MBR backup...Ok"};
};

TEST_F(EditorLoopTest, DrawsCurTheCommandBarAndNewAboveTheMessageRow) {
    EXPECT_EQ(run({character('Q')}), 0);
    const std::string& text = console.text;
    const std::size_t cur = text.find("cur      ACT");
    // Searching for the bar together with the line breaks around it and the start of "new" proves
    // that nothing stands between them. The trailing spaces fill the bar to 79 columns.
    const std::size_t bar = text.find(
        "\r\n         [Q] quit / [S] save / [R] reset / [B] blank / [x] edit entry 1-4      \r\nnew      ACT");
    ASSERT_NE(cur, std::string::npos);
    ASSERT_NE(bar, std::string::npos);
    EXPECT_LT(cur, bar);
    // Heading row + 10 ("cur") + 1 (bar) + 10 ("new") + 1.
    EXPECT_EQ(console.row, 5 + 21);
    EXPECT_TRUE(text.ends_with("\r\n")) << "Q prints nothing";
}

TEST_F(EditorLoopTest, QuitKeepsTheSectorAndTheOutcome) {
    for (Key quit : {character('Q'), character('q'), Key{Key::Kind::end_of_input}}) {
        SCOPED_TRACE(static_cast<int>(quit.kind));
        console.text.clear();
        EXPECT_EQ(run({quit, character('S')}), 0);
        EXPECT_EQ(program.sector, read);
        EXPECT_EQ(console.keys.size(), 1u) << "nothing is read after the quit";
    }
    // The loop never writes anything but 1.
    console.keys = {character('Q')};
    // A value other than 0 shows that a quit leaves the outcome untouched; run() starts from 0 and
    // could not tell that from storing 0.
    int outcome = 7;
    editor_loop(program, heading, outcome);
    EXPECT_EQ(outcome, 7);
}

TEST_F(EditorLoopTest, SaveReencodesTheEntriesAndEndsTheLoop) {
    for (char save : {'S', 's'}) {
        program.sector = read;
        // The B and S after the save must stay unread: if the loop went on, they would blank the
        // table and save it.
        EXPECT_EQ(run({character(save), character('B'), character('S')}), 1);
        EXPECT_EQ(program.sector, read) << "decoded and encoded unchanged";
        EXPECT_EQ(console.keys.size(), 2u);
    }
}

TEST_F(EditorLoopTest, BlankThenSaveZeroesOnlyThePartitionTable) {
    // The length of a plain drawing, as the baseline for the check below that a blank draws more.
    const std::size_t drawn = [&] { run({character('Q')}); return console.text.size(); }();
    console.text.clear();
    EXPECT_EQ(run({character('b'), character('S')}), 1);
    for (std::size_t i = 0; i < kSectorSize; ++i) {
        // The four entries of 16 bytes fill 446 to 509; the boot code before them and the
        // signature at 510 and 511 must survive.
        EXPECT_EQ(program.sector[i], i >= 446 && i < 510 ? 0 : read[i]) << "byte " << i;
    }
    EXPECT_GT(console.text.size(), drawn);
    // The save itself prints nothing; the message is cleared for the closing line.
    EXPECT_TRUE(console.text.ends_with(std::string(80, ' ') + "Partition Tables Blanked" + std::string(80, ' ')));
}

TEST_F(EditorLoopTest, ResetBringsBackTheValuesAsRead) {
    EXPECT_EQ(run({character('B'), character('r'), character('Q')}), 0);
    EXPECT_EQ(program.sector, read);
    const std::size_t blanked = console.text.find("Partition Tables Blanked");
    const std::size_t reset = console.text.find("Partition Tables Reset to original values");
    ASSERT_NE(blanked, std::string::npos);
    ASSERT_NE(reset, std::string::npos);
    EXPECT_LT(blanked, reset);
    // The redraw after the reset shows the entries as read, not blank.
    const std::string last_new = console.text.substr(console.text.rfind("new      ACT"));
    char entry1[32];
    // With the pattern of SetUp this gives "Entry 1: 33 3A 41 48", which a blanked table cannot
    // contain.
    std::snprintf(entry1, sizeof entry1, "Entry 1: %02X %02X %02X %02X", read[446], read[447], read[448], read[449]);
    EXPECT_NE(last_new.find(entry1), std::string::npos) << last_new;
}

TEST_F(EditorLoopTest, OtherKeysDoNothing) {
    run({character('Q')});
    const std::string quit_only = console.text;
    console.text.clear();
    // 0 and 5 are the neighbours of the valid entry keys 1-4, and x is only the bar's placeholder
    // for an entry number.
    const int outcome = run({character('0'), character('5'), character('\r'), character('\x1b'),
                             Key{Key::Kind::special}, Key{Key::Kind::none}, character('x'), character('Q')});
    EXPECT_EQ(outcome, 0);
    // Equal transcripts mean that the ignored keys caused no redraw and no message.
    EXPECT_EQ(console.text, quit_only);
    EXPECT_EQ(program.sector, read);
}

TEST_F(EditorLoopTest, NoMessageStaysUnderTheClosingLine) {
    // Q at once prints nothing.
    run({character('Q')});
    EXPECT_TRUE(console.text.ends_with("\r\n"));
    // After a message, the row is blanked again for the edit action's closing line.
    for (const std::initializer_list<Key>& keys : {std::initializer_list<Key>{character('R'), character('Q')},
                                                   std::initializer_list<Key>{character('B'), character('S')},
                                                   std::initializer_list<Key>{character('B'), Key{Key::Kind::end_of_input}}}) {
        console.text.clear();
        // Each run leaves the row at 26, so without this the row check below would fail from the
        // second case on.
        console.row = 5;
        run(keys);
        const std::size_t message = console.text.rfind("Partition Tables ");
        ASSERT_NE(message, std::string::npos);
        // The search starts at the message, so the blanking done before it was printed does not
        // count.
        EXPECT_NE(console.text.find(std::string(80, ' '), message), std::string::npos) << console.text.substr(message);
        EXPECT_EQ(console.row, 5 + 21);
    }
}

// After a stop (Ctrl-Z, fg) or a resize the whole editor is drawn again on a
// cleared screen: "cur" as read, "new" as edited, the message as it stood.
TEST_F(EditorLoopTest, ALostScreenIsDrawnAgainWholeAsItStood) {
    const Key lost{Key::Kind::screen_lost};
    // The lost screen comes between the edit and the save, so this also shows that a redraw
    // neither ends the loop nor drops the edit.
    EXPECT_EQ(run({character('B'), lost, character('S')}), 1);
    EXPECT_EQ(console.clears, 1);
    const std::string above = "Mx-kelv, version 1.0 [build 0.9.4]\r\n\r\n"
                              "Edit Partition Tables in file 128 (0), from file SAVED.128 :\r\n"
                              "Validating MBR backup...Ok\r\n";
    // The first match of these lines must end exactly where the last "cur" begins, so they were
    // not drawn earlier and nothing comes between.
    EXPECT_EQ(console.text.find(above) + above.size(), console.text.rfind("cur      ACT"))
        << "the banner and the heading lines above the editor, as at the start";
    const std::string redrawn = console.text.substr(console.text.rfind("cur      ACT"));
    char entry1[32];
    std::snprintf(entry1, sizeof entry1, "Entry 1: %02X %02X %02X %02X", read[446], read[447], read[448], read[449]);
    const std::size_t new_table = redrawn.find("new      ACT");
    ASSERT_NE(new_table, std::string::npos);
    // The bytes as read must come before "new"; if they were missing, npos would fail the
    // comparison too.
    EXPECT_LT(redrawn.find(entry1), new_table) << "cur keeps the values as read";
    EXPECT_NE(redrawn.find("[Q] quit"), std::string::npos);
    EXPECT_NE(redrawn.find("Entry 1: 00 00 00 00", new_table), std::string::npos) << "new keeps the blanked entries";
    EXPECT_NE(redrawn.find("Partition Tables Blanked"), std::string::npos);
    // Under the banner, its blank row and the two heading lines.
    EXPECT_EQ(console.row, 26);
    for (std::size_t i = 446; i < 510; ++i) EXPECT_EQ(program.sector[i], 0) << "byte " << i;
}

// A key typed while the editor draws must not be echoed onto its screen:
// single keys are held on from the first drawing to the end.
TEST_F(EditorLoopTest, SingleKeysAreHeldForTheWholeSession) {
    // 300 is rejected as Partition Active, the x in the keys ends the wait after that message, and
    // 1 answers the repeated prompt. The holds are thus checked across commands, answers and a
    // rejection.
    console.lines = {"300", "1"};
    run({character('B'), character('1'), character('x'), Key{Key::Kind::screen_lost}, character('S')});
    EXPECT_EQ(console.held, 0) << "released at the end";
    // Keeps the loop below from passing on an empty or short list of waits.
    ASSERT_GE(console.held_at_wait.size(), 5u);
    for (const int held : console.held_at_wait) EXPECT_EQ(held, 1);
}

TEST_F(EditorLoopTest, AnEntryKeyEditsThatEntryOnTheMessageRow) {
    // An empty answer keeps a field, so the first four pass over Partition Active and the start
    // cylinder, head and sector. The type is read as hex.
    console.lines = {"", "", "", "", "c"};  // entry 3's Partition Type becomes 0Ch
    EXPECT_EQ(run({character('3'), character('S')}), 1);
    // Entry 3 starts at 446 + 2 * 16 = 478 and its type is byte 4 of it, so byte 482 goes from 2Fh
    // to 0Ch.
    EXPECT_EQ(program.sector[446 + 32 + 4], 0x0C);
    for (std::size_t i = 0; i < kSectorSize; ++i) {
        if (i != 446 + 32 + 4) {
            EXPECT_EQ(program.sector[i], read[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(console.row, 5 + 21);
}

}  // namespace
}  // namespace mxk
