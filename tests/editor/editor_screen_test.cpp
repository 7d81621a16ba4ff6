// The editor of the real program on a pseudo-terminal, drawn by libvterm.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iostream>

#include "support/pty_terminal.h"
#include "support/run_binary.h"
#include "support/sectors.h"

namespace mxk::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uintmax_t kCylinder5 = 5 * 16 * 63 * 512;  // heads 16, 63 sectors

const std::string kCommandBar = "         [Q] quit / [S] save / [R] reset / [B] blank / [x] edit entry 1-4";
const std::string kEntry1 = "Entry 1: 128  0    1    1    7    1023 254  63   63          41770945";
const std::string kEntry1Hex = "Entry 1: 80 01 01 00 07 FE FF FF 3F 00 00 00 C1 5F 7D 02";
// Every field at its widest: the most a redraw of "new" has to write.
const std::string kWidest = "255  1023 255  63   FF   1023 255  63   4294967295  4294967295";
const std::string kBlankEntry = "0    0    0    0    0    0    0    0    0           0";
const std::string kBlankHex = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// Entry 1 the typical first partition, entries 2-4 every bit set; boot code
// and signature as a pattern that a write must keep.
std::string editor_sector(int seed) {
    std::string sector(512, '\0');
    for (int i = 0; i < 446; ++i) sector[i] = static_cast<char>(1 + (i * 13 + seed) % 250);
    sector.replace(446, 16, "\x80\x01\x01\x00\x07\xFE\xFF\xFF\x3F\x00\x00\x00\xC1\x5F\x7D\x02", 16);
    std::fill(sector.begin() + 462, sector.begin() + 510, '\xFF');
    sector[510] = '\x55';
    sector[511] = '\xAA';
    return sector;
}

class EditorScreen : public ::testing::Test {
protected:
    void SetUp() override {
        make_image(image, 8 << 20, mbr);
        write_sector_at(image, kCylinder5, epbr);
        write_file(backup, backup_text(mbr, "128"));
        image_before = read_file(image);
        backup_before = read_file(backup);
    }
    PtyOptions options(std::vector<std::string> args, int rows = 25) const {
        PtyOptions o;
        o.args = std::move(args);
        o.disks = {image.string()};
        o.rows = rows;
        o.directory = dir.path();
        o.environment = {{"MX_KELV_CHS0", "16/63"}};
        return o;
    }
    // The editor as drawn from row `top` ("cur") down: message row top + 21.
    static void expect_editor(const PtyTerminal& terminal, int top) {
        expect_editor_rows(terminal, top);
        EXPECT_EQ(terminal.row(top + 21), "");
        EXPECT_EQ(terminal.cursor(), std::make_pair(top + 21, 1));
    }
    // Its tables and bar, whatever the message row shows.
    static void expect_editor_rows(const PtyTerminal& terminal, int top) {
        EXPECT_EQ(terminal.row(top), "cur      ACT  START-C/H/S   TYPE  END----C/H/S   LBA-start   LBA-length");
        EXPECT_EQ(terminal.row(top + 1), kEntry1);
        EXPECT_EQ(terminal.row(top + 2), "Entry 2: " + kWidest);
        EXPECT_EQ(terminal.row(top + 5), "         Partition tables in HEX as found on disk :");
        EXPECT_EQ(terminal.row(top + 6), kEntry1Hex);
        EXPECT_EQ(terminal.row(top + 10), kCommandBar);
        for (int column : {1, 10, 79}) {
            EXPECT_EQ(terminal.cell_fg(top + 10, column), 14) << column;
            EXPECT_EQ(terminal.cell_bg(top + 10, column), 1) << column;
        }
        EXPECT_EQ(terminal.cell_bg(top + 10, 80), 0);
        EXPECT_EQ(terminal.row(top + 11), "new      ACT  START-C/H/S   TYPE  END----C/H/S   LBA-start   LBA-length");
        EXPECT_EQ(terminal.cell_fg(top + 11, 1), 11);
        EXPECT_EQ(terminal.cell_bg(top + 11, 1), 1);
        EXPECT_EQ(terminal.row(top + 12), kEntry1);
        EXPECT_EQ(terminal.row(top + 17), kEntry1Hex);
        EXPECT_EQ(terminal.row(top + 20).substr(0, 11), "Entry 4: FF");
    }
    static void expect_terminal_restored(const PtyTerminal& terminal) {
        const termios mode = terminal.terminal_mode();
        EXPECT_TRUE(mode.c_lflag & ICANON);
        EXPECT_TRUE(mode.c_lflag & ECHO);
    }
    bool image_unchanged() const { return read_file(image) == image_before; }

    TempDir dir;
    std::filesystem::path image = dir / "disk.img";
    std::filesystem::path backup = dir / "SAVED.128";
    std::string mbr = editor_sector(1);
    std::string epbr = editor_sector(2);
    std::string image_before;
    std::string backup_before;
};

// What a screen shows: its text, the cursor, and the colours of the first
// and the last column of every row.
struct Picture {
    std::string text;
    std::pair<int, int> cursor;
    std::vector<std::array<int, 4>> colours;
    bool operator==(const Picture&) const = default;
};

Picture picture(const PtyTerminal& terminal) {
    Picture p{terminal.screen(), terminal.cursor(), {}};
    const int rows = static_cast<int>(std::count(p.text.begin(), p.text.end(), '\n'));
    for (int row = 1; row <= rows; ++row) {
        p.colours.push_back({terminal.cell_fg(row, 1), terminal.cell_bg(row, 1), terminal.cell_fg(row, 80),
                             terminal.cell_bg(row, 80)});
    }
    return p;
}

TEST_F(EditorScreen, DrawsBothTablesAndQuitsWithoutWriting) {
    struct Case {
        std::vector<std::string> args;
        int rows;
        int top;  // the row of "cur"; the screen scrolls when the editor does not fit
        std::vector<std::string> heading;  // the rows above it
    };
    const std::string file_heading = "Edit Partition Tables in file 128 (0), from file SAVED.128 :";
    const Case cases[] = {
        {{"/X:E", "/D:0"}, 25, 4, {"Edit Partition Tables for disk 128 (0)"}},
        {{"/X:E", "/D:0"}, 50, 4, {"Edit Partition Tables for disk 128 (0)"}},
        {{"/X:E", "/D:0", "/C:5"}, 50, 4, {"Edit Partition Tables for disk 128 (0) -> cylinder : 5"}},
        {{"/X:E", "/D:0", "/F:saved"}, 25, 4, {file_heading, "Validating MBR backup...Ok"}},
        {{"/X:E", "/D:0", "/F:saved"}, 50, 5, {file_heading, "Validating MBR backup...Ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + " on " + std::to_string(c.rows) + " rows");
        const bool file = c.args.back() == "/F:saved";
        if (c.args.back() == "/C:5") {
            // Partition 1 ends before the extended partition that holds the
            // EPBR, as on a real disk: no note comes between the rows.
            std::string with_extended = mbr;
            with_extended.replace(446, 32, std::string("\x80\x01\x01\x00\x07\x0F\x3F\x04\x3F\x00\x00\x00\x71\x13\x00\x00"
                                                       "\x00\x00\x01\x05\x05\x0F\x3F\x0F\xB0\x13\x00\x00\x40\x2A\x00\x00",
                                                       32));
            write_sector_at(image, 0, with_extended);
            image_before = read_file(image);
        }
        PtyTerminal terminal(options(c.args, c.rows));
        ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(c.top + 20).starts_with("Entry 4: FF"); }))
            << terminal.screen();
        terminal.settle(100ms);
        for (std::size_t i = 0; i < c.heading.size(); ++i) {
            EXPECT_EQ(terminal.row(c.top - static_cast<int>(c.heading.size() - i)), c.heading[i]);
        }
        expect_editor(terminal, c.top);

        const long ticks = terminal.cpu_ticks();
        terminal.settle(500ms);
        EXPECT_LE(terminal.cpu_ticks() - ticks, 3) << "clock ticks used while waiting for a key";

        terminal.send("q");
        EXPECT_EQ(terminal.wait_exit(), 0);
        const std::string closing = file ? "Changes NOT written to file for disk 128 (0), to file SAVED.128"
                                         : "Changes NOT written to disk 128 (0)";
        EXPECT_NE(terminal.screen().find(closing + "\nEnd\n"), std::string::npos) << terminal.screen();
        EXPECT_TRUE(image_unchanged());
        EXPECT_EQ(read_file(backup), backup_before);
        expect_terminal_restored(terminal);
    }
}

TEST_F(EditorScreen, SaveWritesTheReencodedEntriesBackToTheirPlace) {
    std::string blanked = mbr;
    std::fill(blanked.begin() + 446, blanked.begin() + 510, '\0');
    struct Case {
        std::vector<std::string> args;
        const char* keys;
        bool blank;
        std::string closing;
    };
    const Case cases[] = {
        {{"/X:E", "/D:0"}, "S", false, "Changes written to disk 128 (0)"},
        {{"/X:E", "/D:0"}, "bs", true, "Changes written to disk 128 (0)"},
        {{"/X:E", "/D:0", "/C:5"}, "BS", true, "Changes written to disk 128 (0) -> cylinder 5"},
        {{"/X:E", "/D:0", "/F:saved"}, "S", false, "Backup written to file SAVED.128, verified"},
        {{"/X:E", "/D:0", "/F:saved"}, "BS", true, "Backup written to file SAVED.128, verified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + " keys " + c.keys);
        write_file(image, image_before);
        write_file(backup, backup_before);
        PtyTerminal terminal(options(c.args, 50));
        ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
        terminal.send(c.keys);
        EXPECT_EQ(terminal.wait_exit(), 0);
        EXPECT_NE(terminal.screen().find(c.closing + "\nEnd\n"), std::string::npos) << terminal.screen();
        std::string image_after = image_before;
        std::string backup_after = backup_before;
        if (c.args.back() == "/F:saved") {
            if (c.blank) backup_after = backup_text(blanked, "128");
        } else if (c.blank) {
            const std::size_t at = c.args.back() == "/C:5" ? kCylinder5 : 0;
            image_after.replace(at + 446, 64, std::string(64, '\0'));
        }
        EXPECT_TRUE(read_file(image) == image_after);
        EXPECT_EQ(read_file(backup), backup_after);
        expect_terminal_restored(terminal);
    }
}

TEST_F(EditorScreen, BlankAndResetRedrawNewAndSayWhatTheyDid) {
    PtyTerminal terminal(options({"/X:E", "/D:0"}, 25));
    ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
    terminal.send("B");
    ASSERT_TRUE(terminal.wait_for("Partition Tables Blanked")) << terminal.screen();
    EXPECT_EQ(terminal.row(25), "Partition Tables Blanked");
    EXPECT_EQ(terminal.cursor(), std::make_pair(25, 1));
    EXPECT_EQ(terminal.row(5), kEntry1) << "cur keeps the values as read";
    EXPECT_EQ(terminal.row(15).substr(0, 3), "new");
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(terminal.row(15 + k), "Entry " + std::to_string(k) + ": " + kBlankEntry);
        EXPECT_EQ(terminal.row(20 + k), "Entry " + std::to_string(k) + ":" + kBlankHex);
    }
    terminal.send("r");
    ASSERT_TRUE(terminal.wait_for("Partition Tables Reset to original values")) << terminal.screen();
    EXPECT_EQ(terminal.row(25), "Partition Tables Reset to original values");
    EXPECT_EQ(terminal.row(16), kEntry1);
    EXPECT_EQ(terminal.row(17), "Entry 2: " + kWidest);
    EXPECT_EQ(terminal.row(21), kEntry1Hex);
    terminal.send("Q");
    EXPECT_EQ(terminal.wait_exit(), 0);
    EXPECT_TRUE(image_unchanged());
}

TEST_F(EditorScreen, AnEntryEditRejectsWaitsForAKeyAndAsksAgain) {
    PtyTerminal terminal(options({"/X:E", "/D:0"}, 50));
    ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
    terminal.send("B");
    ASSERT_TRUE(terminal.wait_for("Partition Tables Blanked"));
    terminal.send("1");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25) == "Partition Active (dec) >"; })) << terminal.screen();
    EXPECT_EQ(terminal.cursor(), std::make_pair(25, 25)) << "the answer follows the prompt";
    terminal.send("300");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25) == "Partition Active (dec) >300"; })) << terminal.screen();
    terminal.send("\r");
    ASSERT_TRUE(terminal.wait_until([&] {
        return terminal.row(25) == "Invalid entry for Partition Active value. press a key";
    })) << terminal.screen();
    EXPECT_EQ(terminal.row(16), "Entry 1: " + kBlankEntry) << "nothing is stored";
    // The key that ends the wait is no answer.
    terminal.send("7");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25) == "Partition Active (dec) >"; })) << terminal.screen();
    terminal.send("128\r");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25) == "Start Cylinder (dec) >"; })) << terminal.screen();
    EXPECT_EQ(terminal.row(16), "Entry 1: 128  0    0    0    0    0    0    0    0           0");
    EXPECT_EQ(terminal.row(21), "Entry 1: 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(terminal.row(5), kEntry1);
    // Start Cylinder 768, then Enter for the other eight fields.
    terminal.send("768\r\r1\r\r\r\r\r\r\r");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25).empty() && terminal.cursor() == std::make_pair(25, 1); }))
        << terminal.screen();
    EXPECT_EQ(terminal.row(16), "Entry 1: 128  768  0    1    0    0    0    0    0           0");
    EXPECT_EQ(terminal.row(21), "Entry 1: 80 00 C1 00 00 00 00 00 00 00 00 00 00 00 00 00");
    terminal.send("S");
    EXPECT_EQ(terminal.wait_exit(), 0);
    std::string edited = mbr;
    edited.replace(446, 64, std::string(64, '\0'));
    edited.replace(446, 4, "\x80\x00\xC1\x00", 4);
    EXPECT_TRUE(read_sector_at(image, 0) == edited);
}

// What a partitioning tool makes of a table typed into the editor.
TEST_F(EditorScreen, ATypedPartitionIsWhatSfdiskReads) {
    if (!std::filesystem::exists("/usr/sbin/sfdisk")) GTEST_SKIP() << "sfdisk (package fdisk) is not installed";
    PtyTerminal terminal(options({"/X:E", "/D:0"}, 50));
    ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
    terminal.send("B");
    ASSERT_TRUE(terminal.wait_for("Partition Tables Blanked"));
    // Active, cylinder 0 head 1 sector 1 to cylinder 7 head 15 sector 63, type 83h.
    terminal.send("1");
    terminal.send("128\r0\r1\r1\r83\r7\r15\r63\r63\r8001\r");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(16).starts_with("Entry 1: 128  0    1    1    83"); }))
        << terminal.screen();
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(16).ends_with("8001"); })) << terminal.screen();
    terminal.send("S");
    ASSERT_EQ(terminal.wait_exit(), 0);

    const std::string command = "/usr/sbin/sfdisk --dump " + image.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string dump;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) dump += buffer;
    ::pclose(pipe);
    EXPECT_NE(dump.find("label: dos"), std::string::npos) << dump;
    EXPECT_NE(dump.find(image.string() + "1 : start=          63, size=        8001, type=83, bootable\n"),
              std::string::npos)
        << dump;
    EXPECT_EQ(dump.find(image.string() + "2 :"), std::string::npos) << dump;
}

TEST_F(EditorScreen, KeysOfSeveralBytesAndOtherKeysDoNothing) {
    PtyTerminal terminal(options({"/X:E", "/D:0"}, 25));
    ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
    terminal.settle(100ms);
    terminal.mark();
    // Down ends in "B", F4 in "S", Up in "A", F5 and Delete in "~".
    for (const char* key : {"\x1b[B", "\x1bOS", "\x1b[A", "\x1b[15~", "\x1b[3~", "\x1b[1;5B", "\x1b", "0", "5", "\r", "x"}) {
        terminal.send(key);
        terminal.settle(120ms);  // past the lone Escape's settling time
    }
    EXPECT_EQ(terminal.output_since_mark(), "") << "nothing is drawn or printed";
    EXPECT_TRUE(terminal.running());
    terminal.send("q");
    EXPECT_EQ(terminal.wait_exit(), 0);
    EXPECT_NE(terminal.screen().find("Changes NOT written to disk 128 (0)\nEnd\n"), std::string::npos);
    EXPECT_TRUE(image_unchanged());
}

TEST_F(EditorScreen, EndOfInputActsAsQuit) {
    PtyOptions o = options({"/X:E", "/D:0"}, 50);
    o.stdin_at_end = true;
    PtyTerminal terminal(o);
    EXPECT_EQ(terminal.wait_exit(), 0);
    EXPECT_NE(terminal.screen().find(kCommandBar), std::string::npos) << terminal.screen();
    EXPECT_EQ(terminal.row(25), "Changes NOT written to disk 128 (0)");
    EXPECT_EQ(terminal.row(26), "End");
    EXPECT_TRUE(image_unchanged());
}

TEST_F(EditorScreen, SigtermLeavesDiskFileAndTerminalAsTheyWere) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/X:E", "/D:0"}, std::vector<std::string>{"/X:E", "/D:0", "/F:saved"}}) {
        SCOPED_TRACE(args.back());
        PtyTerminal terminal(options(args, 25));
        ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
        terminal.send("b");
        ASSERT_TRUE(terminal.wait_for("Partition Tables Blanked"));
        terminal.send("1");
        ASSERT_TRUE(terminal.wait_for("Partition Active (dec) >"));
        terminal.send("12");  // in the middle of a line input
        ASSERT_TRUE(terminal.wait_for("Partition Active (dec) >12"));
        terminal.send_signal(SIGTERM);
        EXPECT_EQ(terminal.wait_exit(), 128 + SIGTERM);
        EXPECT_TRUE(image_unchanged());
        EXPECT_EQ(read_file(backup), backup_before);
        expect_terminal_restored(terminal);
    }
}

// Ctrl-Z, as a user at a shell types it, then fg: the shell gets its modes
// and a line of its own; back in the editor, one key works at once.
TEST_F(EditorScreen, CtrlZGivesTheShellItsTerminalAndFgDrawsTheEditorAgain) {
    PtyTerminal terminal(options({"/X:E", "/D:0"}, 25));
    ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
    terminal.send("B");
    ASSERT_TRUE(terminal.wait_for("Partition Tables Blanked"));
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.raw_mode(); }));

    terminal.send("\x1a");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.stopped(); })) << "Ctrl-Z stops the program";
    terminal.settle(50ms);
    expect_terminal_restored(terminal);
    // The message stood on the bottom row: the screen moved up for a fresh line.
    EXPECT_EQ(terminal.row(24), "Partition Tables Blanked");
    EXPECT_EQ(terminal.row(25), "");
    EXPECT_EQ(terminal.cursor(), std::make_pair(25, 1));
    EXPECT_TRUE(terminal.output().ends_with("\x1b[0m\x1b[25;1H\r\r\n")) << "ordinary colours for the shell";
    terminal.write_as_other("[1]+  Stopped\r\n$ fg\r\n");
    ASSERT_TRUE(terminal.wait_for("$ fg"));

    terminal.send_signal(SIGCONT);
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.screen().find("Stopped") == std::string::npos; }))
        << terminal.screen();
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25) == "Partition Tables Blanked"; })) << terminal.screen();
    EXPECT_TRUE(terminal.raw_mode());
    EXPECT_EQ(terminal.row(1), "Mx-kelv, version 1.0 [build 0.9.4]");
    EXPECT_EQ(terminal.row(2), "");
    EXPECT_EQ(terminal.row(3), "Edit Partition Tables for disk 128 (0)");
    EXPECT_EQ(terminal.row(4), "cur      ACT  START-C/H/S   TYPE  END----C/H/S   LBA-start   LBA-length");
    EXPECT_EQ(terminal.row(5), kEntry1) << "cur as read";
    EXPECT_EQ(terminal.row(14), kCommandBar);
    EXPECT_EQ(terminal.cell_bg(14, 1), 1);
    EXPECT_EQ(terminal.row(16), "Entry 1: " + kBlankEntry) << "new as edited";
    EXPECT_EQ(terminal.cursor(), std::make_pair(25, 1));

    terminal.send("q");  // no Enter needed: single-key mode is back
    EXPECT_EQ(terminal.wait_exit(), 0);
    EXPECT_NE(terminal.screen().find("Changes NOT written to disk 128 (0)\nEnd\n"), std::string::npos) << terminal.screen();
    EXPECT_TRUE(image_unchanged());
    expect_terminal_restored(terminal);
}

// In the middle of an answer: the prompt and what was typed come back.
TEST_F(EditorScreen, CtrlZInTheMiddleOfAnAnswerKeepsIt) {
    PtyTerminal terminal(options({"/X:E", "/D:0"}, 25));
    ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
    terminal.send("1");
    ASSERT_TRUE(terminal.wait_for("Partition Active (dec) >"));
    terminal.send("1");
    ASSERT_TRUE(terminal.wait_for("Partition Active (dec) >1"));
    terminal.send("\x1a");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.stopped(); }));
    expect_terminal_restored(terminal);
    terminal.send_signal(SIGCONT);
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(3).starts_with("Edit Partition Tables"); }))
        << terminal.screen();
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25) == "Partition Active (dec) >1"; })) << terminal.screen();
    EXPECT_EQ(terminal.cursor(), std::make_pair(25, 26));
    terminal.send("27\r");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25) == "Start Cylinder (dec) >"; })) << terminal.screen();
    EXPECT_TRUE(terminal.row(16).starts_with("Entry 1: 127  0    1    1")) << terminal.row(16);
    terminal.send("\x03");
    EXPECT_EQ(terminal.wait_exit(), 128 + SIGINT);
    EXPECT_TRUE(image_unchanged());
}

// A resize or a stop and fg draws what a start at that size draws: the
// banner, its blank row and the heading, both tables, the bar, and the
// message row with its prompt and what was typed, or its message.
TEST_F(EditorScreen, ARedrawDrawsWhatAStartAtThatSizeDraws) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string keys;     // typed before the redraw
        std::string message;  // then on the message row
        int rows;             // the size after it, and of the start it is compared with
        bool stop;            // Ctrl-Z and fg at 25 rows, else a resize from 25 rows
    };
    const Case cases[] = {
        {"grown mid-answer", {"/X:E", "/D:0"}, "112", "Partition Active (dec) >12", 30, false},
        {"shrunk to 24 rows", {"/X:E", "/D:0"}, "112", "Partition Active (dec) >12", 24, false},
        {"a file, grown after a message", {"/X:E", "/D:0", "/F:saved"}, "B", "Partition Tables Blanked", 50, false},
        {"grown at a rejection", {"/X:E", "/D:0"}, "1300\r", "Invalid entry for Partition Active value. press a key",
         40, false},
        {"Ctrl-Z and fg after a message", {"/X:E", "/D:0", "/F:saved"}, "B", "Partition Tables Blanked", 25, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One run at a time: each holds the disk, or the file, while it is open.
        Picture started;
        {
            PtyTerminal start(options(c.args, c.rows));
            start.send(c.keys);
            ASSERT_TRUE(start.wait_for(c.message)) << start.screen();
            started = picture(start);
            start.send("\x03");
            EXPECT_EQ(start.wait_exit(), 128 + SIGINT);
        }

        PtyTerminal terminal(options(c.args, 25));
        terminal.send(c.keys);
        ASSERT_TRUE(terminal.wait_for(c.message)) << terminal.screen();
        terminal.mark();
        if (c.stop) {
            terminal.send("\x1a");
            ASSERT_TRUE(terminal.wait_until([&] { return terminal.stopped(); }));
            terminal.write_as_other("[1]+  Stopped\r\n$ fg\r\n");
            terminal.send_signal(SIGCONT);
        } else {
            terminal.resize(c.rows, 80);
        }
        // The emulator's rows may already look right: a start at 30 rows
        // also leaves the rows below the message row empty.
        ASSERT_TRUE(terminal.wait_until([&] { return terminal.output_since_mark().find("Mx-kelv, version") != std::string::npos; }))
            << "not drawn again";
        terminal.wait_until([&] { return picture(terminal) == started; });
        const Picture redrawn = picture(terminal);
        EXPECT_EQ(redrawn.text, started.text);
        EXPECT_EQ(redrawn.cursor, started.cursor);
        EXPECT_EQ(redrawn.colours, started.colours);
        terminal.send("\x03");
        EXPECT_EQ(terminal.wait_exit(), 128 + SIGINT);
    }
    EXPECT_TRUE(image_unchanged());
    EXPECT_EQ(read_file(backup), backup_before);
}

// The example of a user who makes the window taller in the middle of an
// answer: everything moves down by the banner's rows, the answer goes on.
TEST_F(EditorScreen, GrownMidAnswerTheEditorStandsUnderTheBannerAndTheAnswerGoesOn) {
    PtyTerminal terminal(options({"/X:E", "/D:0"}, 25));
    ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
    terminal.send("112");
    ASSERT_TRUE(terminal.wait_for("Partition Active (dec) >12"));
    terminal.mark();
    terminal.resize(30, 80);
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.output_since_mark().ends_with("Partition Active (dec) >12"); }))
        << terminal.screen();
    EXPECT_EQ(terminal.row(1), "Mx-kelv, version 1.0 [build 0.9.4]");
    EXPECT_EQ(terminal.row(3), "Edit Partition Tables for disk 128 (0)");
    expect_editor_rows(terminal, 4);
    EXPECT_EQ(terminal.row(25), "Partition Active (dec) >12");
    EXPECT_EQ(terminal.cursor(), std::make_pair(25, 27));
    for (int row = 26; row <= 30; ++row) EXPECT_EQ(terminal.row(row), "") << row;

    terminal.send("8\r");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25) == "Start Cylinder (dec) >"; })) << terminal.screen();
    EXPECT_TRUE(terminal.row(16).starts_with("Entry 1: 128 ")) << terminal.row(16);
    EXPECT_EQ(terminal.row(15).substr(0, 3), "new") << "the redraw of new stays above the message row";
    terminal.send("\r\r\r\r\r\r\r\r\rS");
    EXPECT_EQ(terminal.wait_exit(), 0);
    EXPECT_EQ(static_cast<unsigned char>(read_sector_at(image, 0)[446]), 128);
}

// Below 80x24 the rows would wrap into each other: one line asks for the
// size until the terminal has it, and keys typed unseen meanwhile do
// nothing, not even once the editor is back; then the whole screen returns.
TEST_F(EditorScreen, AShrinkBelow80x24ShowsOneLineUntilTheTerminalIsLargeEnough) {
    PtyTerminal terminal(options({"/X:E", "/D:0"}, 25));
    ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
    terminal.send("112");
    ASSERT_TRUE(terminal.wait_for("Partition Active (dec) >12"));

    for (const auto& [columns, rows] : {std::pair{60, 20}, std::pair{79, 30}, std::pair{120, 23}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        terminal.resize(rows, columns);
        const std::string line = "The editor needs 80x24 (now " + std::to_string(columns) + "x" +
                                 std::to_string(rows) + "); Q quits without saving";
        ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(1) == line; })) << terminal.screen();
        EXPECT_EQ(terminal.screen(), line + std::string(static_cast<std::size_t>(rows), '\n')) << "nothing else";
        // Blank, save, a digit of the answer and Enter: none acts, or is seen.
        terminal.mark();
        terminal.send("bS7\r");
        ASSERT_TRUE(terminal.wait_until([&] { return terminal.queued_input() == 0; }));
        EXPECT_TRUE(terminal.running());
        EXPECT_EQ(terminal.output_since_mark(), "");
    }
    EXPECT_TRUE(image_unchanged());

    terminal.mark();
    terminal.resize(24, 80);
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.output_since_mark().ends_with("Partition Active (dec) >12"); }))
        << terminal.screen();
    // 24 rows: drawn as at a start, the screen scrolled by one row.
    EXPECT_EQ(terminal.row(1), "");
    EXPECT_EQ(terminal.row(2), "Edit Partition Tables for disk 128 (0)");
    expect_editor_rows(terminal, 3);
    EXPECT_EQ(terminal.row(24), "Partition Active (dec) >12");
    EXPECT_EQ(terminal.cursor(), std::make_pair(24, 27));
    terminal.send("8\r\r\r\r\r\r\r\r\r\rS");
    EXPECT_EQ(terminal.wait_exit(), 0);
    const std::string sector = read_sector_at(image, 0);
    EXPECT_EQ(static_cast<unsigned char>(sector[446]), 128) << "the answer typed before the shrink";
    EXPECT_EQ(sector, mbr) << "the entries as read: the b and S typed meanwhile did nothing";
}

// Q quits from the line that asks for a larger terminal, at the command
// keys and in the middle of an answer alike; nothing is written.
TEST_F(EditorScreen, QWhileTheTerminalIsTooSmallQuitsWithoutWriting) {
    for (const std::string& keys : {std::string("B"), std::string("112")}) {
        SCOPED_TRACE(keys);
        PtyTerminal terminal(options({"/X:E", "/D:0"}, 25));
        ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
        terminal.send(keys);
        ASSERT_TRUE(terminal.wait_until([&] { return !terminal.row(25).empty(); }));
        terminal.resize(20, 60);
        ASSERT_TRUE(terminal.wait_for("The editor needs 80x24")) << terminal.screen();
        terminal.send("q");
        EXPECT_EQ(terminal.wait_exit(), 0);
        EXPECT_EQ(terminal.row(2), "Changes NOT written to disk 128 (0)") << terminal.screen();
        EXPECT_EQ(terminal.row(3), "End");
        EXPECT_TRUE(image_unchanged());
        expect_terminal_restored(terminal);
    }
}

// A signal that ends the run leaves the terminal in its modes, ordinary
// colours and the cursor at column 1 below what was drawn, so that the
// shell's prompt does not land on the editor's message row.
TEST_F(EditorScreen, AnEndingSignalLeavesAFreshLineForTheShell) {
    struct Case {
        const char* name;
        int signal_number;
        const char* typed;  // "": sent by kill
    };
    const Case cases[] = {
        {"Ctrl-\\", SIGQUIT, "\x1c"},
        {"Ctrl-C", SIGINT, "\x03"},
        {"SIGTERM", SIGTERM, ""},
        {"SIGHUP", SIGHUP, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyTerminal terminal(options({"/X:E", "/D:0", "/F:saved"}, 25));
        ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
        terminal.send("2");
        ASSERT_TRUE(terminal.wait_for("Partition Active (dec) >"));
        terminal.send("25");
        ASSERT_TRUE(terminal.wait_for("Partition Active (dec) >25"));
        if (*c.typed) terminal.send(c.typed);
        else terminal.send_signal(c.signal_number);
        EXPECT_EQ(terminal.wait_exit(), 128 + c.signal_number);
        expect_terminal_restored(terminal);
        EXPECT_EQ(terminal.row(24), "Partition Active (dec) >25");
        EXPECT_EQ(terminal.cursor(), std::make_pair(25, 1));
        terminal.write_as_other("$ ");
        EXPECT_TRUE(terminal.wait_until([&] { return terminal.row(25) == "$"; })) << terminal.screen();
        EXPECT_EQ(terminal.cell_fg(25, 1), 7);
        EXPECT_EQ(terminal.cell_bg(25, 1), 0);
        EXPECT_EQ(read_file(backup), backup_before);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no file left behind";
    }
}

// The editor is drawn for 80 columns and at least 24 rows; a smaller
// terminal is refused before anything is drawn or read, with the sizes.
TEST_F(EditorScreen, ATerminalTooSmallIsRefusedWithTheSizes) {
    struct Case {
        int rows;
        int columns;
        bool refused;
    };
    const Case cases[] = {{10, 40, true}, {25, 79, true}, {23, 80, true}, {24, 80, false}, {24, 120, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        PtyOptions o = options({"/X:E", "/D:0"}, c.rows);
        o.columns = c.columns;
        PtyTerminal terminal(o);
        if (!c.refused) {
            ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
            terminal.send("q");
            EXPECT_EQ(terminal.wait_exit(), 0);
            continue;
        }
        EXPECT_EQ(terminal.wait_exit(), 3);
        const std::string line = "mx-kelv: the editor needs a terminal of at least 80 columns and 24 rows; this one has " +
                                 std::to_string(c.columns) + " columns and " + std::to_string(c.rows) + " rows";
        EXPECT_NE(terminal.output().find(line + "\r\n"), std::string::npos) << terminal.output();
        EXPECT_EQ(terminal.output().find("Edit Partition"), std::string::npos) << "nothing drawn";
        EXPECT_NE(terminal.output().find("End"), std::string::npos);
        EXPECT_TRUE(image_unchanged());
    }
    // The actions that print lines do not mind.
    PtyOptions o{.args = {"/X:D", "/D:0"}, .disks = {image.string()}, .rows = 10, .columns = 40};
    PtyTerminal display(o);
    ASSERT_TRUE(display.wait_for("Press a key...")) << display.screen();
    display.send(" ");
    EXPECT_EQ(display.wait_exit(), 0);
}

// The message row is blanked over all its columns: an answer typed out to
// the end of the row leaves nothing under the next message or prompt.
TEST_F(EditorScreen, ALongAnswerLeavesTheMessageRowClean) {
    PtyTerminal terminal(options({"/X:E", "/D:0"}, 25));
    ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
    terminal.send("1");
    ASSERT_TRUE(terminal.wait_for("Partition Active (dec) >"));
    terminal.send(std::string(200, '9'));
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.cell_char(25, 80) == U'9'; })) << terminal.screen();
    EXPECT_EQ(terminal.row(25), "Partition Active (dec) >" + std::string(56, '9'));
    terminal.send("\r");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25).starts_with("Invalid"); })) << terminal.screen();
    EXPECT_EQ(terminal.row(25), "Invalid entry for Partition Active value. press a key");
    terminal.send("x");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25).starts_with("Partition Active"); }));
    EXPECT_EQ(terminal.row(25), "Partition Active (dec) >");
    // An accepted answer out to column 80: 55 zeros and a 1.
    terminal.send(std::string(55, '0') + "1\r");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25).starts_with("Start Cylinder"); })) << terminal.screen();
    EXPECT_EQ(terminal.row(25), "Start Cylinder (dec) >");
    terminal.send(std::string(200, '7'));
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.cell_char(25, 80) == U'7'; })) << terminal.screen();
    terminal.send("\r");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25).starts_with("Invalid"); })) << terminal.screen();
    EXPECT_EQ(terminal.row(25), "Invalid entry for Start Cylinder value. press a key");
    terminal.send("x\r\r\r\r\r\r\r\r\r");
    ASSERT_TRUE(terminal.wait_until([&] { return terminal.row(25).empty() && terminal.cursor() == std::make_pair(25, 1); }))
        << terminal.screen();
    terminal.send("q");
    EXPECT_EQ(terminal.wait_exit(), 0);
    EXPECT_EQ(terminal.row(23), "Changes NOT written to disk 128 (0)");
    EXPECT_EQ(terminal.row(24), "End");
}

// The part of `output` (written after a key press) up to the end of the last
// line of the "new" table: its redraw, without the message or prompt after it.
std::string redraw_of(const std::string& output) {
    const std::size_t last_line = output.rfind("Entry 4:");
    if (last_line == std::string::npos) return {};
    return output.substr(0, output.find("\r\n", last_line) + 2);
}

TEST_F(EditorScreen, ARedrawOfNewWritesAtMost1000Bytes) {
    PtyTerminal terminal(options({"/X:E", "/D:0"}, 25));
    ASSERT_TRUE(terminal.wait_for("[Q] quit")) << terminal.screen();
    terminal.settle(100ms);

    // Reset: every entry back to its widest values.
    terminal.mark();
    terminal.send("R");
    ASSERT_TRUE(terminal.wait_for("Partition Tables Reset to original values"));
    terminal.settle(100ms);
    const std::string after_reset = terminal.output_since_mark();
    const std::string reset = redraw_of(after_reset);

    // An accepted answer: entry 2 keeps its widest values.
    terminal.send("2");
    ASSERT_TRUE(terminal.wait_for("Partition Active (dec) >"));
    terminal.send("254");
    ASSERT_TRUE(terminal.wait_for("Partition Active (dec) >254"));
    terminal.settle(100ms);
    terminal.mark();
    terminal.send("\r");
    ASSERT_TRUE(terminal.wait_for("Start Cylinder (dec) >"));
    terminal.settle(100ms);
    const std::string after_answer = terminal.output_since_mark();
    const std::string accepted = redraw_of(after_answer);
    EXPECT_EQ(terminal.row(17), "Entry 2: 254  1023 255  63   FF   1023 255  63   4294967295  4294967295");

    EXPECT_TRUE(reset.starts_with("\x1b[15;1H")) << "the redraw starts on the first row of new";
    EXPECT_NE(reset.find("Entry 4: FF FF"), std::string::npos) << "the whole table is drawn";
    std::cout << "redraw of new: " << reset.size() << " bytes after R (" << after_reset.size()
              << " with the message), " << accepted.size() << " after an answer (" << after_answer.size()
              << " with the next prompt)\n";
    EXPECT_LE(reset.size(), 1000u);
    EXPECT_LE(accepted.size(), 1000u);
}

}  // namespace
}  // namespace mxk::test
