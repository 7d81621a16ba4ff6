/*
 * Runs show_partition_table on a screen kept in memory and compares the characters and colours
 * left there. A test sets the fields, directly or by decoding a sector, prints the block through
 * show() and reads the rows back. The printing also encodes the fields into the entry images, so
 * the hexadecimal lines follow edits without a separate call to encode_entries.
 */
#include "ptable/partition_view.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "ptable/entries.h"
#include "services/console/console.h"
#include "services/disk/disk.h"

namespace mxk {
namespace {

// A screen of cells with colours. Like a terminal, a line scrolled in at the
// bottom takes the background in force, so a view that ends a line while
// still on blue leaves a blue line behind.
class GridConsole final : public Console {
public:
    struct Cell {
        char ch = ' ';
        int fg = 7;
        int bg = 0;
        bool operator==(const Cell&) const = default;
    };
    static constexpr int kColumns = 80;

    explicit GridConsole(int rows) : cells(rows, std::vector<Cell>(kColumns)) {}

    // Rows and columns count from 1, as on a console, while the vectors count from 0; hence the -
    // 1 at each access.
    std::vector<std::vector<Cell>> cells;
    int row = 1, column = 1, fg = 7, bg = 0;

    std::string text(int r) const {
        std::string line;
        for (const Cell& cell : cells[r - 1]) line += cell.ch;
        return line;
    }

    void clear() override {}
    void print(std::string_view printed) override {
        for (char ch : printed) {
            // After 80 characters column is 81, which is allowed until another character comes.
            // The assertion leaves only print(), dropping the rest of the text; the test is marked
            // as failed but runs on.
            ASSERT_LE(column, kColumns) << "text beyond the end of row " << row;
            cells[row - 1][column - 1] = {ch, fg, bg};
            ++column;
        }
    }
    void end_line() override {
        column = 1;
        if (row < static_cast<int>(cells.size())) {
            ++row;
            return;
        }
        // On the last row the cursor stays, the top row is dropped and a blank one is added below,
        // so the number of rows never changes.
        cells.erase(cells.begin());
        cells.emplace_back(kColumns, Cell{' ', fg, bg});
    }
    void set_colours(int foreground, int background) override { fg = foreground, bg = background; }
    bool move_cursor(int to_row, int to_column) override {
        if (to_row < 1 || to_row > static_cast<int>(cells.size()) || to_column < 1 || to_column > kColumns) return false;
        row = to_row, column = to_column;
        return true;
    }
    int cursor_row() override { return row; }
    Key poll_key() override { return {}; }
    // Answers at once, so code that waits for a key cannot hang the test.
    Key wait_for_key() override { return {Key::Kind::end_of_input}; }
    bool read_line(std::string&) override { return true; }
    void flush() override {}
};

// line may have at most 80 characters; a longer one would make the unsigned difference wrap to a
// huge count.
std::string padded(std::string line) { return line + std::string(80 - line.size(), ' '); }

class PartitionViewTest : public ::testing::Test {
protected:
    // The block printed from the bottom row of an 11-row screen, so that
    // every line end scrolls; the block then fills rows 1-10.
    void show(std::string_view label) {
        // The ten lines of the block each scroll once, so the first ends up in row 1 and row 11 is
        // left blank with the cursor on it.
        console.row = 11;
        show_partition_table(program, label);
    }

    GridConsole console{11};
    Disk disk;
    Program program{console, disk};
};

// The decoded fields run head, sector, cylinder, but the screen shows cylinder first: FE FF FF
// appears as 1023 254 63. The last four bytes, C1 5F 7D 02, are 0x027D5FC1, or 41770945.
TEST_F(PartitionViewTest, ShowsTheExampleBlockCellForCell) {
    const std::uint8_t entry[] = {0x80, 0x01, 0x01, 0x00, 0x07, 0xFE, 0xFF, 0xFF,
                                  0x3F, 0x00, 0x00, 0x00, 0xC1, 0x5F, 0x7D, 0x02};
    std::ranges::copy(entry, program.sector.begin() + kTableOffset);
    decode_entries(program);
    show("cur");

    const char* expected[] = {
        "cur      ACT  START-C/H/S   TYPE  END----C/H/S   LBA-start   LBA-length        ",
        "Entry 1: 128  0    1    1    7    1023 254  63   63          41770945",
        "Entry 2: 0    0    0    0    0    0    0    0    0           0",
        "Entry 3: 0    0    0    0    0    0    0    0    0           0",
        "Entry 4: 0    0    0    0    0    0    0    0    0           0",
        "         Partition tables in HEX as found on disk :",
        "Entry 1: 80 01 01 00 07 FE FF FF 3F 00 00 00 C1 5F 7D 02",
        "Entry 2: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "Entry 3: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "Entry 4: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
        "",
    };
    for (int r = 1; r <= 11; ++r) {
        EXPECT_EQ(console.text(r), padded(expected[r - 1])) << "row " << r;
        for (int c = 1; c <= 80; ++c) {
            const GridConsole::Cell& cell = console.cells[r - 1][c - 1];
            // The label is in 11 on 1 and the rest of the heading, up to column 79, in 7 on 1.
            // Column 80 and all other rows must be 7 on 0, which also shows that the blue was
            // switched off before the line ended.
            const std::pair<int, int> colours = r == 1 && c <= 3 ? std::pair{11, 1}
                                                : r == 1 && c <= 79 ? std::pair{7, 1}
                                                                    : std::pair{7, 0};
            EXPECT_EQ(std::pair(cell.fg, cell.bg), colours) << "row " << r << ", column " << c;
        }
    }
    EXPECT_EQ(std::tuple(console.row, console.column, console.fg, console.bg), std::tuple(11, 1, 7, 0));
}

// Uses the widest values to show that neighbouring columns do not run together. The type is in
// hexadecimal without a leading zero, so 0x0B is printed as B and 0x00 as 0.
TEST_F(PartitionViewTest, PrintsEveryFieldAtItsColumn) {
    program.fields = {{
        {0, 0, 0, 0, 0x00, 0, 0, 0, 0, 0},
        {255, 255, 63, 1023, 0x0B, 254, 63, 1023, 4294967295u, 2147483648u},
        {1, 2, 3, 4, 0x83, 6, 7, 8, 9, 10},
        {0x80, 1, 1, 768, 0xFF, 15, 16, 17, 1000000000, 999},
    }};
    show("new");
    EXPECT_EQ(console.text(1).substr(0, 3), "new");
    const char* expected[] = {
        "Entry 1: 0    0    0    0    0    0    0    0    0           0",
        "Entry 2: 255  1023 255  63   B    1023 254  63   4294967295  2147483648",
        "Entry 3: 1    4    2    3    83   8    6    7    9           10",
        "Entry 4: 128  768  1    1    FF   17   15   16   1000000000  999",
    };
    for (int r = 2; r <= 5; ++r) EXPECT_EQ(console.text(r), padded(expected[r - 2]));
    // The sector was never decoded here, so these bytes can only come from the fields set above.
    // Rows 7 to 10 are the hexadecimal lines, which puts entry 3 in row 9.
    EXPECT_EQ(console.text(9), padded("Entry 3: 01 02 03 04 83 06 07 08 09 00 00 00 0A 00 00 00"));
}

TEST_F(PartitionViewTest, HexadecimalLinesShowTheEncodedFields) {
    // Gives nearly every table byte its own value. The table starts at offset 446, and 446 * 7 =
    // 3122 leaves 50 modulo 256, the 32 that begins the line of entry 1.
    for (std::size_t i = 0; i < kSectorSize; ++i) program.sector[i] = static_cast<std::uint8_t>(i * 7);
    decode_entries(program);
    show("cur");
    const char* as_read[] = {
        "Entry 1: 32 39 40 47 4E 55 5C 63 6A 71 78 7F 86 8D 94 9B",
        "Entry 2: A2 A9 B0 B7 BE C5 CC D3 DA E1 E8 EF F6 FD 04 0B",
        "Entry 3: 12 19 20 27 2E 35 3C 43 4A 51 58 5F 66 6D 74 7B",
        "Entry 4: 82 89 90 97 9E A5 AC B3 BA C1 C8 CF D6 DD E4 EB",
    };
    for (int r = 7; r <= 10; ++r) EXPECT_EQ(console.text(r), padded(as_read[r - 7]));

    // An edit shows in the "new" block: cylinder bits 9-8 go to bits 7-6 of byte 2.
    program.fields[1][3] = 768;
    program.fields[1][2] = 1;
    // The cursor is still on row 11, so the second block pushes the first one off the screen and
    // takes the same rows.
    show("new");
    EXPECT_EQ(console.text(8), padded("Entry 2: A2 A9 C1 00 BE C5 CC D3 DA E1 E8 EF F6 FD 04 0B"));
    // Cylinder 768 has bits 9-8 set, giving 0xC0, and sector 1 makes it 0xC1. The image itself
    // must hold it, not just the printed line.
    EXPECT_EQ(program.entry_images[1][2], 0xC1);
}

}  // namespace
}  // namespace mxk
