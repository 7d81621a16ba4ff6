#include "backup/backup_format.h"

#include <gtest/gtest.h>

#include "backup/backup_file.h"
#include "services/console/console.h"
#include "services/disk/disk.h"
#include "support/transcript_console.h"

namespace mxk {
namespace {

TEST(FormatBackup, NineteenCrLfLinesOfFixedLength) {
    Sector stored{};
    stored[0] = 0x00;
    stored[1] = 0x0F;
    stored[2] = 0xA0;
    stored[3] = 0xFF;
    stored[510] = stored[511] = 0xBB;
    const std::string text = format_backup(stored, "1.0 [build 0.9.4]", 130);

    ASSERT_EQ(text.size(), 1089u);
    EXPECT_EQ(text.substr(0, 33), "MX-kelv\r\n1.0 [build 0.9.4]\r\n130\r\n");
    EXPECT_EQ(text.substr(33, 10), "000FA0FF00");
    // Every line is 64 digits and CR LF; nothing follows the last one.
    for (std::size_t line = 0; line < 16; ++line) {
        const std::string data = text.substr(33 + line * 66, 66);
        EXPECT_EQ(data.substr(64), "\r\n") << line;
        EXPECT_EQ(data.find_first_not_of("0123456789ABCDEF"), 64u) << line;
    }
    EXPECT_EQ(text.substr(text.size() - 6), "BBBB\r\n");
}

TEST(DecodeDataLine, PairsStopAtTheirFirstNonDigit) {
    struct Case {
        std::string field;
        std::vector<std::uint8_t> first;  // the leading bytes; the rest are 0
    };
    const Case cases[] = {
        {"000FA0FF", {0x00, 0x0F, 0xA0, 0xFF}},
        {"a0ffBb", {0xA0, 0xFF, 0xBB}},
        {"1G", {0x01}},      // the second digit is not hexadecimal
        {"G1AB", {0x00, 0xAB}},
        {"ABC", {0xAB, 0x0C}},  // a pair cut by the end of the field
        {"", {}},
        {" 1 2", {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 32> expected{};
        std::copy(c.first.begin(), c.first.end(), expected.begin());
        EXPECT_EQ(decode_data_line(c.field), expected) << c.field;
    }
    // Characters past the 32nd pair are ignored.
    EXPECT_EQ(decode_data_line(std::string(64, 'F') + "00").back(), 0xFF);
}

TEST(FullBackupName, BaseNamePointAndBiosDrive) {
    test::TranscriptConsole console;
    Disk disk{};  // no drive present
    Program program{console, disk};
    program.switches.file_name = "MX_BACK";
    program.switches.drive_digit = "2";
    EXPECT_EQ(full_backup_name(program), "MX_BACK.130");
}

}  // namespace
}  // namespace mxk
