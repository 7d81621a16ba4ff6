// The display action, run as the real program on image files and backup files.
#include <gtest/gtest.h>

#include "support/run_binary.h"
#include "support/sectors.h"

namespace mxk::test {
namespace {

// Compares the display switch's complete output with a dump written out by hand. A sample sector
// is placed at the start of an image, at cylinder 5 and in a backup file, and the same dump is
// expected from all of them under different headings. The last test covers a backup with a wrong
// version line and a disk that is not there.
std::string example_sector() {
    std::string sector(512, '\0');
    // The explicit length 16 is needed because the text contains a zero byte, where a plain C
    // string would end. The bytes include the space and the tilde, the two ends of the printable
    // ASCII range, and control bytes that the view shows as dots.
    sector.replace(0, 16, "Hello\0\r\n ~!ABCD~", 16);
    sector[510] = '\x55';
    sector[511] = '\xAA';
    return sector;
}

// The view's 37 lines of the example sector, in code page 437 bytes.
std::vector<std::string> example_dump() {
    std::vector<std::string> lines = {
        "000   48 65 6C 6C 6F 00 0D 0A 20 7E 21 41 42 43 44 7E  \xB3  Hello... ~!ABCD~"};
    // Offsets 16 to 480 make 30 rows. With the first and last rows, the title and four table rows
    // that gives 37 lines. Offsets are padded to three digits, so 16 prints as 016.
    for (int offset = 16; offset < 496; offset += 16) {
        const std::string digits = std::to_string(offset);
        lines.push_back(std::string(3 - digits.size(), '0') + digits +
                        "   00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  \xB3  ................");
    }
    lines.push_back("496   00 00 00 00 00 00 00 00 00 00 00 00 00 00 55 AA  \xB3  ..............U\xAA");
    lines.push_back("Partition tables :");
    // The table rows are zero because the sample fills only bytes 0 to 15 and the last two.
    for (int k = 0; k < 4; ++k) lines.push_back("      00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    return lines;
}

std::string heading_and_dump(const std::vector<std::string>& heading) {
    std::vector<std::string> lines = heading;
    for (const std::string& line : example_dump()) lines.push_back(line);
    lines.push_back("End");
    return banner() + crlf_lines(lines);
}

TEST(DisplayAction, ShowsTheSectorOfEachTarget) {
    TempDir dir;
    const auto image = dir / "disk.img";
    make_image(image, 8 << 20);
    write_sector_at(image, 5 * 16 * 63 * 512, example_sector());
    std::string at_zero = example_sector();
    write_sector_at(image, 0, at_zero);
    // These last bytes are zero, yet the dump of the backup must show 55 AA, so the signature
    // cannot come from the sector given to backup_text.
    std::string no_signature = example_sector();
    no_signature[510] = no_signature[511] = '\0';
    write_file(dir / "SAVED.128", backup_text(no_signature));

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> heading;
    };
    const Case cases[] = {
        {{"/X:D", "/D:0"}, {"Display MBR for disk 128 (0) :"}},
        {{"/X:D", "/D:0", "/C:5"}, {"Display MBR/EPBR sector for disk 128 (0) ; 5 ;scylinder :"}},
        {{"/X:D", "/D:0", "/C:0"}, {"Display MBR/EPBR sector for disk 128 (0) ; 0 ;scylinder :"}},
        // The backup's stored marker bytes are shown as the signature.
        {{"/X:D", "/D:0", "/F:saved"},
         {"Display MBR/EPBR backup for disk 128 (0), from file SAVED.128 :", "Validating MBR backup...Ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult result =
            run_mx_kelv({c.args, {image.string()}, {}, dir.path(), {{"MX_KELV_CHS0", "16/63"}}});
        EXPECT_EQ(result.out, heading_and_dump(c.heading));
        EXPECT_EQ(result.status, 0) << result.err;
    }
    EXPECT_EQ(read_file(dir / "SAVED.128"), backup_text(no_signature)) << "display changes nothing";
    EXPECT_EQ(read_sector_at(image, 0), at_zero);
}

TEST(DisplayAction, ReportsWhatItCannotShow) {
    TempDir dir;
    // The file ends after its header, but the wrong version line must be refused before any data
    // line is missed.
    write_file(dir / "SAVED.128", "MX-kelv\r\nother version\r\n128\r\n");
    const RunResult refused = run_mx_kelv({{"/X:D", "/D:0", "/F:SAVED"}, {}, {}, dir.path()});
    EXPECT_EQ(refused.out, banner() + crlf_lines({"Display MBR/EPBR backup for disk 128 (0), from file SAVED.128 :",
                                                  "Validating MBR backup...", "- Backup MBR validate failed;",
                                                  "  SAVED.128 does not contain valid MBR backup / wrong drive selected",
                                                  "- Error reading backup sector", "End"}));
    EXPECT_EQ(refused.status, 3);

    // No image is given, so drive 130 does not exist. The RC number is left out of the comparison
    // by checking just the text around it.
    const RunResult missing = run_mx_kelv({{"/X:D", "/D:2"}});
    EXPECT_TRUE(missing.out.starts_with(
        banner() + crlf_lines({"Display MBR for disk 130 (2) :"}) + "-! Could not read/write selected disk (RC="))
        << missing.out;
    EXPECT_TRUE(missing.out.ends_with(")\r\nEnd\r\n")) << missing.out;
    EXPECT_EQ(missing.status, 3);
}

}  // namespace
}  // namespace mxk::test
