// The wipe and the two blanking actions, run as the real program on image
// files and backup files.
#include <gtest/gtest.h>

#include "support/run_binary.h"
#include "support/sectors.h"

namespace mxk::test {
namespace {

// Checks which bytes three clearing switches turn to zero, in a disk image and in a backup file,
// and which bytes they must leave alone. The tests fill sectors with numbered patterns, run the
// program, then compare its printed text, its exit status and the bytes left behind. Two tables
// drive the successful runs, and cleared() works out the expected sector from a row's byte range.
// The other tests cover a sector that cannot be read, a wiped backup spelled out in full, and a
// backup that belongs to another drive.
constexpr std::uintmax_t kImageSize = 8 << 20;
// Byte offset where cylinder 5 starts: 5 * 16 * 63 = sector 5040, times 512 = 2,580,480, inside
// the 8 MiB image. It holds only for runs that get kGeometry; other head or sector counts would
// move the cylinder.
constexpr std::uintmax_t kCylinder5 = 5 * 16 * 63 * 512;  // heads 16, 63 sectors
const std::pair<std::string, std::string> kGeometry{"MX_KELV_CHS0", "16/63"};

// Works on its own copy of the sector and zeroes from first up to, but not including, last. With
// 446 and 510 that is 64 bytes, so bytes 510 and 511 keep their values.
std::string cleared(std::string sector, std::size_t first, std::size_t last) {
    std::fill(sector.begin() + first, sector.begin() + last, '\0');
    return sector;
}

// One run against the disk image. The offset says which of the two patterned sectors has to
// change; heading and done are compared as whole lines, so their odd spacing counts.
struct DiskCase {
    const char* action;
    std::vector<std::string> where;  // extra switches
    std::uintmax_t offset;
    std::size_t first, last;         // the bytes that become zero; /X:C keeps the disk identifier (440-445)
    const char* heading;
    const char* done;
};

TEST(ClearingActions, ClearTheirBytesOnTheDiskAndSayWhere) {
    const DiskCase cases[] = {
        {"/X:W", {}, 0, 0, 512, "Wipe MBR for disk 128 (0) :", "MBR wiped for disk 128 (0)"},
        {"/X:P", {}, 0, 446, 510, "Blank Partition Tables in MBR for disk 128 (0) :",
         "Partition Tables blanked in MBR for disk 128 (0)"},
        {"/X:C", {}, 0, 0, 440, "Blank Bootcode in MBR for disk 128 (0) :", "Bootcode blanked in MBR for disk 128 (0)"},
        {"/X:W", {"/C:5"}, kCylinder5, 0, 512, "Wipe MBR/EPBR for disk 128 (0) ->cyl  5 ",
         "MBR/EPBR wiped for disk 128 (0)-> cyl  5 "},
        {"/X:P", {"/C:5"}, kCylinder5, 446, 510, "Blank Partition Tables in MBR/EPBR for disk 128 (0) -> cyl 5 ",
         "Partition Tables blanked in MBR/EPBR for disk 128 (0)-> cyl 5 "},
        {"/X:C", {"/C:5"}, kCylinder5, 0, 440, "Blank Bootcode in BR for disk 128 (0) -> cyl 5 ",
         "Bootcode blanked in BR for disk 128 (0) -> cyl 5 "},
        {"/X:C", {"/C:0"}, 0, 0, 440, "Blank Bootcode in BR for disk 128 (0) -> cyl 0 ",
         "Bootcode blanked in BR for disk 128 (0) -> cyl 0 "},
    };
    for (const DiskCase& c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.where.empty() ? "" : " " + c.where[0]));
        TempDir dir;
        const auto image = dir / "disk.img";
        make_image(image, kImageSize, pattern_sector(0));
        // The two sectors carry different patterns, so clearing the wrong one shows up as a
        // mismatch.
        write_sector_at(image, kCylinder5, pattern_sector(5));
        // Read before the run: the sector at cylinder 5 when offset is 0, otherwise sector 0.
        const std::string other = read_sector_at(image, c.offset == 0 ? kCylinder5 : 0);

        RunOptions options{{c.action, "/D:0"}, {image.string()}};
        options.args.insert(options.args.end(), c.where.begin(), c.where.end());
        options.environment = {kGeometry};
        const RunResult result = run_mx_kelv(options);

        EXPECT_EQ(result.out, banner() + crlf_lines({c.heading, c.done, "End"}));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_sector_at(image, c.offset), cleared(pattern_sector(c.offset == 0 ? 0 : 5), c.first, c.last));
        EXPECT_EQ(read_sector_at(image, c.offset == 0 ? kCylinder5 : 0), other) << "no other sector changes";
        EXPECT_EQ(std::filesystem::file_size(image), kImageSize);
    }
}

// Two ways to fail: /D:1 asks for a second disk although one image is given, and /C:5 points at
// byte 2,580,480 of a 4096-byte file.
TEST(ClearingActions, AnUnreadableSectorIsNeverWritten) {
    for (const char* action : {"/X:W", "/X:P", "/X:C"}) {
        SCOPED_TRACE(action);
        TempDir dir;
        const auto image = dir / "small.img";
        make_image(image, 4096, pattern_sector(0));  // cylinder 5 lies beyond its end
        const RunResult missing = run_mx_kelv({{action, "/D:1"}, {image.string()}});
        const RunResult beyond = run_mx_kelv({{action, "/D:0", "/C:5"}, {image.string()}, {}, {}, {kGeometry}});
        for (const RunResult& result : {missing, beyond}) {
            EXPECT_NE(result.out.find("\r\n-! Could not read/write selected disk (RC="), std::string::npos)
                << result.out;
            EXPECT_TRUE(result.out.ends_with(")\r\nEnd\r\n")) << result.out;
            // Six line ends: three from the banner, then the heading, the error line and End. A
            // done line would make seven.
            EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 3 + 3) << "no done line";
            EXPECT_EQ(result.status, 3);
        }
        EXPECT_EQ(read_file(image), pattern_sector(0) + std::string(4096 - 512, '\0'));
    }
}

struct BackupCase {
    const char* action;
    std::size_t first, last;
    const char* heading;
    const char* done;
};

TEST(ClearingActions, ClearTheImageInABackupFile) {
    const BackupCase cases[] = {
        {"/X:W", 0, 512, "Wipe MBR/EPBR in backup for disk 128 (0), in file SAVED.128 :",
         "MBR wiped in backup for disk 128 (0), in file SAVED.128"},
        {"/X:P", 446, 510, "Blank Partition Tables in MBR/EPBR in backup for disk 128 (0), in file SAVED.128 :",
         "Partition Tables blanked in MBR/EPBR in backup for disk 128 (0), in file SAVED.128"},
        {"/X:C", 0, 440, "Blank Bootcode in MBR/EPBR in backup for disk 128 (0), in file SAVED.128 :",
         "Bootcode blanked in MBR in backup for disk 128 (0), in file SAVED.128"},
    };
    for (const BackupCase& c : cases) {
        SCOPED_TRACE(c.action);
        TempDir dir;
        const auto image = dir / "disk.img";
        // The disk gets pattern 0 and the backup pattern 7, so a run that works on the wrong one
        // is noticed.
        make_image(image, kImageSize, pattern_sector(0));
        write_file(dir / "SAVED.128", backup_text(pattern_sector(7)));

        // The switch says "saved" but the file is SAVED.128: the program has to upper-case the
        // name and add the drive number, 128 for /D:0.
        const RunResult result = run_mx_kelv({{c.action, "/D:0", "/F:saved"}, {image.string()}, {}, dir.path()});
        EXPECT_EQ(result.out, banner() + crlf_lines({c.heading, "Validating MBR backup...Ok",
                                                     "Backup written to file SAVED.128, verified", c.done, "End"}));
        EXPECT_EQ(result.status, 0) << result.err;
        // backup_text ends the file with the marker bytes whatever the sector holds, so after /X:W
        // the expected text still ends in BBBB although cleared() zeroed bytes 510 and 511.
        EXPECT_EQ(read_file(dir / "SAVED.128"), backup_text(cleared(pattern_sector(7), c.first, c.last)));
        EXPECT_EQ(read_sector_at(image, 0), pattern_sector(0)) << "the disk is not touched";
    }
}

TEST(ClearingActions, WipedBackupHoldsZerosAndTheMarker) {
    TempDir dir;
    write_file(dir / "MX_BACK.129", backup_text(pattern_sector(1), "129"));
    const RunResult result = run_mx_kelv({{"/X:W", "/D:1", "/F:mx_back"}, {}, {}, dir.path()});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const std::string zeros(64, '0');
    std::string expected = "MX-kelv\r\n1.0 [build 0.9.4]\r\n129\r\n";
    // Fifteen lines of 64 digits give 480 bytes; the last line adds 30 zero bytes and the two
    // marker bytes, 512 in all.
    for (int line = 0; line < 15; ++line) expected += zeros + "\r\n";
    expected += zeros.substr(0, 60) + "BBBB\r\n";
    EXPECT_EQ(read_file(dir / "MX_BACK.129"), expected);
}

TEST(ClearingActions, ARefusedBackupIsNotRewritten) {
    TempDir dir;
    // The file name says 128 but the drive line inside says 129, and the line inside decides.
    const std::string other_drive = backup_text(pattern_sector(3), "129");
    write_file(dir / "SAVED.128", other_drive);
    const RunResult result = run_mx_kelv({{"/X:P", "/D:0", "/F:SAVED"}, {}, {}, dir.path()});
    EXPECT_EQ(result.out,
              banner() + crlf_lines({"Blank Partition Tables in MBR/EPBR in backup for disk 128 (0), in file SAVED.128 :",
                                     "Validating MBR backup...", "- Backup MBR validate failed;",
                                     "  SAVED.128 does not contain valid MBR backup / wrong drive selected",
                                     "- Error reading backup", "End"}));
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(read_file(dir / "SAVED.128"), other_drive);
}

}  // namespace
}  // namespace mxk::test
