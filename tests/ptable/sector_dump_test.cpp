/*
 * Checks the sector dump at two levels. SectorDumpTest calls show_sector_dump in-process and
 * splits what the transcript console collected into lines, so it compares raw code page 437 bytes.
 * SectorDumpOnTerminal runs the program on a pseudo-terminal and compares what the screen shows,
 * in UTF-8. Both use a 25-row screen, where the dump pauses for a key, and a 50-row one, where it
 * must not.
 */
#include "ptable/sector_dump.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>
#include <vector>

#include "support/pty_terminal.h"
#include "services/disk/disk.h"
#include "support/run_binary.h"
#include "support/transcript_console.h"

namespace mxk {
namespace {

// A line counts only once its CR LF is found. Text after the last one is left out of the result
// but fails the EXPECT, so a dump with an unfinished line cannot pass. Empty text gives no lines.
std::vector<std::string> split_crlf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last line end";
    return lines;
}

class SectorDumpTest : public ::testing::Test {
protected:
    // Splits all of console.text, so a test that dumps twice must clear it in between.
    std::vector<std::string> dump(const Sector& image, int screen_rows) {
        show_sector_dump(program, image, screen_rows);
        return split_crlf(console.text);
    }

    // Members are built in this order, and program takes the other two, so it stays last.
    test::TranscriptConsole console;
    Disk disk;
    Program program{console, disk};
};

TEST_F(SectorDumpTest, ShowsHexadecimalAndCodePage437Columns) {
    Sector image{};
    const std::uint8_t head[] = {0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x00, 0x0D, 0x0A,
                                 0x20, 0x7E, 0x21, 0x41, 0x42, 0x43, 0x44, 0x7E};
    std::ranges::copy(head, image.begin());
    image[510] = 0x55;
    image[511] = 0xAA;

    const auto lines = dump(image, 50);
    // 512 / 16 = 32 byte lines, the heading and four entry lines.
    ASSERT_EQ(lines.size(), 37u);
    EXPECT_EQ(lines[0], "000   48 65 6C 6C 6F 00 0D 0A 20 7E 21 41 42 43 44 7E  \xB3  Hello... ~!ABCD~");
    EXPECT_EQ(lines[1], "016   00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  \xB3  ................");
    EXPECT_EQ(lines[31], "496   00 00 00 00 00 00 00 00 00 00 00 00 00 00 55 AA  \xB3  ..............U\xAA");
    EXPECT_EQ(lines[32], "Partition tables :");
    for (int k = 33; k < 37; ++k) {
        EXPECT_EQ(lines[k], "      00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    }
}

TEST_F(SectorDumpTest, ControlBytesAreDotsAndOffsetsAreDecimal) {
    Sector image;
    std::iota(image.begin(), image.end(), std::uint8_t{0});  // byte k holds k mod 256

    const auto lines = dump(image, 50);
    ASSERT_EQ(lines.size(), 37u);
    // Offset and gap take 6 columns, the hex pairs 47, the bar with its blanks 5 and the
    // characters 16: 74, with the characters starting at column 58.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(lines[i].size(), 74u) << "line " << i;
    struct Row { int line; const char* offset; std::string characters; };
    const Row rows[] = {
        {0, "000", "................"},  // 00h-1Fh, with BEL, BS, TAB, LF and CR
        {1, "016", "................"},
        {2, "032", " !\"#$%&'()*+,-./"},
        {6, "096", "`abcdefghijklmno"},
        {7, "112", "pqrstuvwxyz{|}~\x7F"},
        {10, "160", "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"},
        {17, "272", "................"},
        {18, "288", " !\"#$%&'()*+,-./"},
        {31, "496", "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(lines[row.line].substr(0, 3), row.offset);
        EXPECT_EQ(lines[row.line].substr(58), row.characters) << "line " << row.line;
    }
    EXPECT_EQ(lines[7].substr(5, 48), " 70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F");
    // The entry lines show bytes 446-509 as they are; the signature is not among them.
    EXPECT_EQ(lines[33], "      BE BF C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD");
    // The fourth entry starts at 446 + 3 * 16 = 494, which holds 494 - 256 = EEh, and ends at 509
    // with FDh.
    EXPECT_EQ(lines[36], "      EE EF F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD");
}

TEST_F(SectorDumpTest, PausesOnceBetween272And288OnlyOnA25RowScreen) {
    const Sector image{};
    // Two keys are queued, so a second pause would take the other one and show in the count below.
    console.keys = {{Key::Kind::character, 'x'}, {Key::Kind::character, 'y'}};
    auto lines = dump(image, 25);
    ASSERT_EQ(lines.size(), 38u);
    EXPECT_EQ(lines[17].substr(0, 3), "272");
    EXPECT_EQ(lines[18], "Press a key...");
    EXPECT_EQ(lines[19].substr(0, 3), "288");
    EXPECT_EQ(console.keys.size(), 1u) << "exactly one key is taken";

    console.text.clear();
    lines = dump(image, 50);
    EXPECT_EQ(lines.size(), 37u);
    EXPECT_EQ(console.text.find("Press a key"), std::string::npos);
    EXPECT_EQ(console.keys.size(), 1u) << "no key is taken";
}

// The dump of a real program on a terminal, drawn by libvterm in UTF-8.
class SectorDumpOnTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        std::string bytes(512, '\0');
        // The explicit length carries the copy past the NUL after "Hello".
        bytes.replace(0, 16, "Hello\0\r\n ~!ABCD~", 16);
        bytes[510] = '\x55';
        bytes[511] = '\xAA';
        test::make_image(image, 1 << 20, bytes);
    }

    test::TempDir dir;
    const std::filesystem::path image = dir / "disk.img";
};

TEST_F(SectorDumpOnTerminal, StopsOnceOn25RowsAndWaitsWithoutWork) {
    test::PtyTerminal terminal({.args = {"/X:D", "/D:0"}, .disks = {image.string()}, .rows = 25});
    ASSERT_TRUE(terminal.wait_for("Press a key...")) << terminal.screen();
    EXPECT_EQ(terminal.row(4), "000   48 65 6C 6C 6F 00 0D 0A 20 7E 21 41 42 43 44 7E  \u2502  Hello... ~!ABCD~");
    EXPECT_EQ(terminal.row(21).substr(0, 6), "272   ");
    EXPECT_EQ(terminal.row(22), "Press a key...");

    const long before = terminal.cpu_ticks();
    // Keeps reading output for a second, so lines printed without waiting for the key would reach
    // the screen, and a polling loop would show in the tick count.
    terminal.settle(std::chrono::seconds(1));
    EXPECT_LE(terminal.cpu_ticks() - before, 5) << "clock ticks used while waiting for a key";
    EXPECT_EQ(terminal.screen().find("288   "), std::string::npos) << terminal.screen();

    terminal.send("x");
    ASSERT_TRUE(terminal.wait_for("End")) << terminal.screen();
    const std::string screen = terminal.screen();
    EXPECT_NE(screen.find("288   00 00"), std::string::npos);
    // Byte AAh is the not sign in code page 437, hence U+00AC here.
    EXPECT_NE(screen.find("496   00 00 00 00 00 00 00 00 00 00 00 00 00 00 55 AA  \u2502  ..............U\u00AC\n"
                          "Partition tables :\n"),
              std::string::npos)
        << screen;
    // The search starts at offset 288, past the prompt already answered.
    EXPECT_EQ(screen.find("Press a key...", screen.find("288   ")), std::string::npos) << "one stop only";
    EXPECT_EQ(terminal.wait_exit(), 0);
}

TEST_F(SectorDumpOnTerminal, NeverStopsOn50Rows) {
    test::PtyTerminal terminal({.args = {"/X:D", "/D:0"}, .disks = {image.string()}, .rows = 50});
    // The line feeds make "End" match only as a whole row.
    ASSERT_TRUE(terminal.wait_for("\nEnd\n")) << terminal.screen();
    EXPECT_EQ(terminal.screen().find("Press a key"), std::string::npos);
    EXPECT_EQ(terminal.row(4).substr(0, 3), "000");
    EXPECT_EQ(terminal.row(35).substr(0, 3), "496");
    EXPECT_EQ(terminal.wait_exit(), 0);
}

}  // namespace
}  // namespace mxk
