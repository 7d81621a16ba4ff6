// The boot code writer (/X:M) end to end: the real binary on image files and
// backup files.
#include <gtest/gtest.h>

#include <string>

#include "actions/boot_code.h"
#include "actions/boot_code_table.h"
#include "support/run_binary.h"

namespace mxk::test {
namespace {

// Each test prepares an image, or a backup file that /X:B makes from one, runs /X:M and compares
// the console text, the exit status and the bytes left behind. The expected bytes are put together
// from loader_bytes() and the old contents, so both a missing write and one that reaches too far
// show up. Where nothing may be written, the target is compared with a copy read before the run,
// or must still not exist.
constexpr std::uintmax_t kImageSize = 4 * 16 * 63 * 512;

// What /X:M writes: the loader, without the image's last six bytes.
std::string loader_bytes() {
    const auto image = build_boot_code_image(kBootCodeTable);
    return std::string(image.begin(), image.begin() + kBootCodeWritten);
}

// Boot code that is not ours (its bytes 440-445, the disk identifier, too),
// one active entry and the given last two bytes.
std::string old_mbr(const std::string& signature) {
    std::string mbr(512, '\0');
    // Cycles through 90h to 96h and so is never zero. The image's bytes 440-445 are zeros, so a
    // write of all 446 bytes would change the identifier and be noticed.
    for (std::size_t k = 0; k < 446; ++k) mbr[k] = static_cast<char>(0x90 + k % 7);
    // The length 16 is needed: built from the literal alone, the string would end at the first
    // zero byte, after three characters, and the replace below would shorten the sector.
    const std::string entry("\x80\x01\x01\x00\x06\x0F\x3F\x03\x3F\x00\x00\x00\xC1\x0E\x00\x00", 16);
    mbr.replace(446, 16, entry);
    mbr.replace(510, 2, signature);
    return mbr;
}

// The image a backup file stores (bytes 0-509 and BBh BBh), from its data lines.
std::string stored_image(const std::string& file) {
    std::string image;
    std::size_t at = 0;
    // Steps over three header lines; `at` is then on the first digit of the fourth line.
    for (int line = 0; line < 3; ++line) at = file.find("\r\n", at) + 2;
    for (; at + 1 < file.size(); at += 2) {
        // At a CR the loop's step of two passes the LF as well. An LF met by itself must move on
        // by only one, hence the --at below before the same step.
        if (file[at] == '\r') continue;
        if (file[at] == '\n') { --at; continue; }
        image += static_cast<char>(std::stoi(file.substr(at, 2), nullptr, 16));
    }
    return image;
}

class WriteBootCode : public ::testing::Test {
protected:
    TempDir dir;
    // Has to stay declared after `dir`: members are initialized in order of declaration, and this
    // path is built from it.
    std::string image = (dir / "disk.img").string();
};

TEST_F(WriteBootCode, PutsTheLoaderBeforeTheTableOfTheMbr) {
    struct Case {
        const char* drive;
        std::string signature;
        const char* disk;
    };
    // The last two bytes are a valid signature, zeros and arbitrary values: the loader is written
    // in each case and they stay as they were. The zeros are made by count, as a literal starting
    // with a zero byte would give an empty string.
    for (const Case& c : {Case{"0", "\x55\xAA", "128 (0)"}, Case{"2", std::string(2, '\0'), "130 (2)"},
                          Case{"1", "\x12\x34", "129 (1)"}}) {
        SCOPED_TRACE(c.disk);
        const std::string mbr = old_mbr(c.signature);
        make_image(image, kImageSize, mbr);
        // Marks the second sector, so that a write running past the MBR is caught.
        write_sector_at(image, 512, std::string(512, 'x'));
        RunOptions options{.args = {"/X:M", std::string("/D:") + c.drive}};
        options.disks[c.drive[0] - '0'] = image;
        const RunResult result = run_mx_kelv(options);

        EXPECT_EQ(result.out, banner() + crlf_lines({std::string("Write Bootcode to MBR for disk ") + c.disk + " :",
                                                     std::string("Bootcode written to MBR for disk ") + c.disk, "End"}));
        EXPECT_EQ(result.status, 0);
        // The loader's 440 bytes, then the old bytes 440-511: identifier, partition table and last
        // two bytes.
        EXPECT_EQ(read_sector_at(image, 0), loader_bytes() + mbr.substr(kBootCodeWritten));
        EXPECT_EQ(read_sector_at(image, 512), std::string(512, 'x'));
        EXPECT_EQ(std::filesystem::file_size(image), kImageSize);
    }
}

TEST_F(WriteBootCode, AFailedReadWritesNothing) {
    RunOptions options{.args = {"/X:M", "/D:1"}};
    options.disks[1] = (dir / "missing.img").string();
    const RunResult result = run_mx_kelv(options);
    EXPECT_EQ(result.out, banner() + crlf_lines({"Write Bootcode to MBR for disk 129 (1) :",
                                                 "-! Could not read/write selected disk (RC=1)", "End"}));
    EXPECT_EQ(result.status, 3);
    // The failed attempt must not have created the image either.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.img"));
}

TEST_F(WriteBootCode, CylinderTargetDoesNothing) {
    const std::string mbr = old_mbr("\x55\xAA");
    make_image(image, 8 * 16 * 63 * 512, mbr);
    // Eight cylinders make cylinder 5 a real place on the disk, with known contents at sector 5 *
    // 16 * 63 = 5040. The comparison of the whole file below covers this sector as well as the
    // MBR.
    write_sector_at(image, 5 * 16 * 63 * 512, std::string(512, 'e'));
    const std::string before = read_file(image);
    RunOptions options{.args = {"/X:M", "/D:0", "/C:5"}, .directory = dir.path()};
    options.disks[0] = image;
    const RunResult result = run_mx_kelv(options);
    EXPECT_EQ(result.out, banner() + crlf_lines({"End"}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(image), before);
}

TEST_F(WriteBootCode, PutsTheLoaderIntoTheBackupFile) {
    const std::string mbr = old_mbr("\x55\xAA");
    make_image(image, kImageSize, mbr);
    RunOptions backup{.args = {"/X:B", "/D:0", "/F:NAME"}, .directory = dir.path()};
    backup.disks[0] = image;
    ASSERT_EQ(run_mx_kelv(backup).status, 0);

    // Unlike the backup run, this one is given no image: the work is on NAME.128, found through
    // the same directory.
    RunOptions options{.args = {"/X:M", "/D:0", "/F:NAME"}, .directory = dir.path()};
    const RunResult result = run_mx_kelv(options);
    EXPECT_EQ(result.out, banner() + crlf_lines({"Write Bootcode to MBR in backup for disk 128 (0), in file NAME.128 :",
                                                 "Validating MBR backup...Ok",
                                                 "Backup written to file NAME.128, verified",
                                                 "Bootcode written to MBR in backup for disk 128 (0), in file NAME.128",
                                                 "End"}));
    EXPECT_EQ(result.status, 0);
    const std::string file = read_file(dir / "NAME.128");
    EXPECT_EQ(file.size(), 1089u);
    // 440 bytes of loader, 70 old bytes (440-509) and the two BBh make 512; the disk's 55h AAh
    // does not appear in the backup.
    EXPECT_EQ(stored_image(file), loader_bytes() + mbr.substr(kBootCodeWritten, 70) + "\xBB\xBB");
    EXPECT_EQ(read_sector_at(image, 0), mbr) << "the disk is not written";
}

TEST_F(WriteBootCode, ARefusedBackupFileIsNotWritten) {
    make_image(image, kImageSize, old_mbr("\x55\xAA"));
    RunOptions backup{.args = {"/X:B", "/D:0", "/F:NAME"}, .directory = dir.path()};
    backup.disks[0] = image;
    ASSERT_EQ(run_mx_kelv(backup).status, 0);
    // A sound backup under the wrong name: the contents were saved from disk 128, but /D:1 looks
    // for NAME.129. The refusal therefore comes from the drive mismatch, not from damaged data.
    std::filesystem::copy_file(dir / "NAME.128", dir / "NAME.129");
    const std::string before = read_file(dir / "NAME.129");

    const RunResult result = run_mx_kelv({.args = {"/X:M", "/D:1", "/F:NAME"}, .directory = dir.path()});
    EXPECT_EQ(result.out,
              banner() + crlf_lines({"Write Bootcode to MBR in backup for disk 129 (1), in file NAME.129 :",
                                     "Validating MBR backup...", "- Backup MBR validate failed;",
                                     "  NAME.129 does not contain valid MBR backup / wrong drive selected",
                                     "- Error reading backup", "End"}));
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(read_file(dir / "NAME.129"), before);
}

}  // namespace
}  // namespace mxk::test
