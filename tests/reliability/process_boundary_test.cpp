// The program at the edge of its process: descriptors it did not get and
// signals it was sent.
#include <gtest/gtest.h>

#include "reliability/fixtures.h"
#include "support/run_binary.h"

namespace mxk::test {
namespace {

struct ClosedDescriptorCase {
    const char* name;
    const char* redirection;  // as a shell writes it
    std::vector<std::string> args;
    int status;
};

// A disk opened as a closed 0, 1 or 2 would receive the console or the
// diagnostics: a restore past the end of a small image writes its reason on
// standard error, a signature write its report on standard output.
TEST(ProcessBoundary, ClosedStandardDescriptorsNeverReachTheImage) {
    const std::vector<ClosedDescriptorCase> cases = {
        {"stderr closed, failing restore", "2>&-", {"/X:R", "/D:0", "/C:5", "/F:SAVED"}, 3},
        {"stdin closed, failing restore", "<&-", {"/X:R", "/D:0", "/C:5", "/F:SAVED"}, 3},
        {"stdin and stderr closed", "<&- 2>&-", {"/X:R", "/D:0", "/C:5", "/F:SAVED"}, 3},
        {"stderr closed, signature", "2>&-", {"/X:S", "/D:0"}, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string sector = zeroed(sample_sector(), 510, 512);
        make_image(dir / "disk.img", 64 * 1024, sector);
        RunOptions options;
        options.args = row.args;
        options.disks[0] = (dir / "disk.img").string();
        options.directory = dir.path();
        options.wrapper = {"sh", "-c", std::string("exec \"$0\" \"$@\" ") + row.redirection};
        options.deadline = kRunDeadline;
        // A restore whose EPBR lies past the end fails after opening the disk.
        write_file(dir / "SAVED.128", backup_text(pattern_sector(1)));
        const RunResult result = run_mx_kelv(options);
        EXPECT_EQ(result.status, row.status) << result.out << result.err;
        const std::string expected = row.args[0] == "/X:S" ? restored(sector) : sector;
        const std::string image = read_file(dir / "disk.img");
        EXPECT_EQ(image.size(), 64u * 1024);
        EXPECT_EQ(image.substr(0, 512), expected);
        EXPECT_EQ(image.find_first_not_of('\0', 512), std::string::npos) << image.substr(512, 200);
    }
}

}  // namespace
}  // namespace mxk::test
