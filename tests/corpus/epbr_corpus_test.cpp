// The EPBRs of tables the installed partitioning tools made (the corpus in
// support/partition_corpus.h), reached through the real binary: where each
// EPBR lies is what sfdisk reports, never what the program says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "format/geometry.h"
#include "support/partition_corpus.h"
#include "support/run_binary.h"
#include "support/sectors.h"

namespace mxk::test {
namespace {

#define REQUIRE_CORPUS()                                                                   \
    if (const std::string& why = partition_corpus().missing; !why.empty()) GTEST_SKIP() << why

RunResult run_on(const std::filesystem::path& image, const TempDir& dir, std::vector<std::string> args,
                 const std::string& input = {}) {
    RunOptions options{.args = std::move(args), .input = input, .directory = dir.path()};
    options.disks[0] = image.string();
    options.deadline = std::chrono::seconds(20);
    return run_mx_kelv(options);
}

std::string sector_at(const CorpusLayout& layout, std::uint64_t lba) { return read_sector_at(layout.image, lba * 512); }

// The geometry the program takes for the layout's image: its table's own, else its size's.
Geometry geometry_of(const CorpusLayout& layout) {
    const std::string bytes = sector_at(layout, 0);
    Sector mbr{};
    std::copy(bytes.begin(), bytes.end(), mbr.begin());
    return geometry_from_mbr(mbr).value_or(geometry_from_size(layout.sectors));
}

// /C:n names head 0, sector 1 of cylinder n (0-1023): the EPBRs that sit
// there are reached, and reached exactly; the count is for the record.
TEST(EpbrCorpus, CylinderReachesTheEpbrsAtHeadZeroSectorOne) {
    REQUIRE_CORPUS();
    int epbrs = 0, reachable = 0;
    for (const CorpusLayout& layout : partition_corpus().layouts) {
        SCOPED_TRACE(layout.name);
        EXPECT_FALSE(layout.epbrs.empty()) << layout.sfdisk_json;
        const Geometry g = geometry_of(layout);
        const std::uint64_t cylinder = static_cast<std::uint64_t>(g.heads) * g.sectors;
        int here = 0;
        for (const std::uint64_t lba : layout.epbrs) {
            if (lba % cylinder != 0 || lba / cylinder > 1023) continue;
            ++here;
            const std::string n = std::to_string(lba / cylinder);
            TempDir dir;
            const RunResult r = run_on(layout.image, dir, {"/X:B", "/D:0", "/C:" + n, "/F:C" + n});
            EXPECT_EQ(r.status, 0) << "/C:" << n << "\n" << r.out << r.err;
            EXPECT_EQ(read_file(dir / ("C" + n + ".128")), backup_text(sector_at(layout, lba))) << "/C:" << n;
        }
        std::printf("corpus: %s: %zu EPBRs, %d of them at head 0 sector 1 of a cylinder <= 1023 (%d/%d)\n",
                    layout.name.c_str(), layout.epbrs.size(), here, g.heads, g.sectors);
        epbrs += static_cast<int>(layout.epbrs.size());
        reachable += here;
    }
    std::printf("corpus: /C:n reaches %d of %d EPBRs\n", reachable, epbrs);
}

}  // namespace
}  // namespace mxk::test
