// The program's boot code table: its form, and that it is what the loader's
// source assembles to.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "actions/boot_code.h"
#include "actions/boot_code_table.h"
#include "support/qemu_boot.h"
#include "support/run_binary.h"

namespace mxk {
namespace {

// Tries the parser on a few short values, then uses it on the real table. The table's form is
// checked on its text, since it is lost once the text has become bytes. The remaining tests look
// at the parsed image, the last one against fresh nasm output, and so rely on
// build_boot_code_image giving the bytes in text order.
TEST(BootCodeImage, ReadsHexadecimalValuesInOrder) {
    const std::vector<std::uint8_t> expected{0x00, 0x07, 0x1B, 0xF3, 0xAB, 0xFF, 0x10};
    EXPECT_EQ(build_boot_code_image("0,7,1B,F3\nab,FF,10\n"), expected);
    // Without the final line feed, the end of the text has to end the value 10; with it, no eighth
    // byte may appear.
    EXPECT_EQ(build_boot_code_image("0,7,1B,F3\nab,FF,10"), expected);
}

TEST(BootCodeTable, HoldsTwentyEightLinesOfValuesWithoutLeadingZeros) {
    std::istringstream table(kBootCodeTable);
    int lines = 0;
    for (std::string line; std::getline(table, line); ++lines) {
        std::istringstream values(line);
        int count = 0;
        for (std::string value; std::getline(values, value, ','); ++count) {
            ASSERT_FALSE(value.empty()) << "line " << lines + 1;
            EXPECT_LE(value.size(), 2u) << value;
            EXPECT_EQ(value.find_first_not_of("0123456789ABCDEF"), std::string::npos) << value;
            EXPECT_FALSE(value.size() == 2 && value[0] == '0') << value;
        }
        // `lines` still counts from 0 here, so 27 is the last line: 27 * 16 + 14 = 446 values.
        EXPECT_EQ(count, lines == 27 ? 14 : 16) << "line " << lines + 1;
    }
    EXPECT_EQ(lines, 28);
    EXPECT_EQ(build_boot_code_image(kBootCodeTable).size(), kBootCodeSize);
}

// /X:M writes only bytes 0-439: a loader that ran on into the disk identifier
// would be written cut short.
TEST(BootCodeTable, LoaderEndsBeforeTheDiskIdentifier) {
    const std::vector<std::uint8_t> image = build_boot_code_image(kBootCodeTable);
    // Stops the test on a wrong size, because the iterator sums below are valid only within an
    // image of at least kBootCodeWritten bytes.
    ASSERT_EQ(image.size(), kBootCodeSize);
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + kBootCodeWritten, image.end()),
              std::vector<std::uint8_t>(kBootCodeSize - kBootCodeWritten, 0));
}

TEST(BootCodeTable, IsWhatTheLoaderSourceAssemblesTo) {
    ASSERT_TRUE(test::have_program("nasm")) << "nasm is needed (tools/run-tests installs it)";
    test::TempDir dir;
    const std::string assembled =
        test::assemble(std::filesystem::path(MX_KELV_SOURCE_DIR) / "src/actions/boot_loader.asm", {}, dir.path());
    const std::vector<std::uint8_t> table = build_boot_code_image(kBootCodeTable);
    EXPECT_EQ(std::string(table.begin(), table.end()), assembled)
        << "src/actions/boot_loader.asm changed: run tools/make-boot-table";
}

}  // namespace
}  // namespace mxk
