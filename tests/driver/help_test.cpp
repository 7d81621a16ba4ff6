/*
 * Checks the help text twice: as the exact lines show_help writes to a recording console, and as
 * the screen a user sees when the program runs on a 25-row terminal. Both tests measure against
 * one table of lines, in which an empty entry stands for a line whose wording is left open. The
 * first test supplies its keys beforehand and counts what is left; the second looks at the first
 * page, sends a key and then waits for the last line and the exit.
 */
#include "driver/help.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/pty_terminal.h"
#include "services/disk/disk.h"
#include "support/transcript_console.h"

namespace mxk {
namespace {

// Lines 1-47; nullopt marks our own credit and contact lines.
const std::optional<std::string> kHelpLines[] = {
    "*** A utility for (remote) partition table manipulation ***",
    " ",
    "usage: Mx-kelv.exe /X:y /D:n /C:n /F:filename",
    "  /X:y   perform action y, where y=",
    "     B - backup MBR/EPBR  R - restore MBR/EPBR  V - verify MBR/EPBR",
    "    *D - display MBR/EPBR",
    "    *E - edit partition tables",
    "    *W - wipe entire MBR/EPBR",
    "    *P - blank partition tables, leaves first 446 bytes",
    "    *C - blank first 446 bytes, leaves partition tables",
    "    *M - write bootcode, leaves partition tables",
    "     S - write signature bytes",
    "  /D:n   select drive n,",
    "         where n=0,1,2,3 ",
    "  /C[:n] Cylinder of MBR/EPBR",
    "  /F[:x] filename for backup/restore action to/from file,",
    "         max. 8 characters, no extension. default filename=MX_BACK",
    " ",
    "  Commandline arguments can be used in any order ",
    "  The command-line separators ('/' and ':') MUST be used. ",
    " ",
    " ",
    "press a key",
    "",
    "  Please take note of the following :",
    "",
    "- CAUTION: All operations are performed WITHOUT confirmation.",
    "- The Bootcode for the /X:M option is Wintel only,",
    "  LILO code will be overwritten.",
    "- If a backup-file already exists it will be overwritten.",
    "",
    "- Options marked '*' can also be executed for any backup type:",
    "  example: use 'MX-kelv /D:0 /X:E /F:backup' to edit the Partition",
    "  Tables in the MBR/EPBR in backup-file 'backup'.",
    "  CAUTION: if /F or /C is not entered, the requested operation is performed",
    "  on the MBR for the selected disk.",
    "",
    std::nullopt,
    std::nullopt,
    std::nullopt,
    "",
    "",
    "  Contact information :",
    std::nullopt,
    std::nullopt,
    " ",
    "  Check the manual for details and distribution notes - enjoy!",
};

TEST(ShowHelp, WritesTheTwoPagesLineForLineAroundOnePause) {
    test::TranscriptConsole console;
    Disk disk;
    Program program{console, disk};
    // Two keys are queued and one must remain, so a pause that took two would show. The first is a
    // special key, which must end the pause as well as a character does.
    console.keys = {{Key::Kind::special}, {Key::Kind::character, 'q'}};
    show_help(program);
    EXPECT_EQ(console.keys.size(), 1u) << "one key ends the first page";

    std::vector<std::string> lines;
    std::size_t start = 0;
    // Cuts the text at each CRLF. Afterwards start lies just past the last one, so it equals the
    // text's size only if nothing follows the final line end.
    for (std::size_t end; (end = console.text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(console.text.substr(start, end - start));
    }
    EXPECT_EQ(start, console.text.size()) << "every line is ended";
    // Stops the test on a different count, because the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), std::size(kHelpLines));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        if (kHelpLines[i]) {
            EXPECT_EQ(lines[i], *kHelpLines[i]);
        } else {
            // For a line of open wording only the form is checked: indented by two blanks, not
            // empty after them, and no wider than 80 columns.
            EXPECT_TRUE(lines[i].starts_with("  ") && lines[i].size() > 2 && lines[i].size() <= 80) << lines[i];
        }
    }
}

TEST(ShowHelp, StopsAfterTheFirstPageOnATerminalAndEndsWithoutEnd) {
    // The 23 lines up to "press a key" start at row 3, below the version line, and so end at row
    // 25: the first page fills the screen without scrolling row 1 away.
    test::PtyTerminal terminal({.rows = 25});
    ASSERT_TRUE(terminal.wait_for("press a key")) << terminal.screen();
    EXPECT_EQ(terminal.row(1), "Mx-kelv, version 1.0 [build 0.9.4]");
    EXPECT_EQ(terminal.row(3), *kHelpLines[0]);
    EXPECT_EQ(terminal.row(24), "");
    EXPECT_EQ(terminal.row(25), "press a key");

    // Over one second of waiting the program may use at most 5 clock ticks; a loop that polled for
    // the key without sleeping would use far more.
    const long before = terminal.cpu_ticks();
    terminal.settle(std::chrono::seconds(1));
    EXPECT_LE(terminal.cpu_ticks() - before, 5) << "clock ticks used while waiting for a key";
    // The second page must not appear before the key is sent, or the pause would not hold the
    // first page on screen.
    EXPECT_EQ(terminal.screen().find("Please take note"), std::string::npos) << terminal.screen();

    terminal.send(" ");
    ASSERT_TRUE(terminal.wait_for("distribution notes - enjoy!")) << terminal.screen();
    EXPECT_EQ(terminal.wait_exit(), 0);
    // Other runs close with a line "End"; the help must exit with status 0 without it.
    EXPECT_EQ(terminal.screen().find("\nEnd\n"), std::string::npos) << terminal.screen();
}

}  // namespace
}  // namespace mxk
