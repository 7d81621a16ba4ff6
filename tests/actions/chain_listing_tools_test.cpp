// The chain listing against the partitioning tool: on tables that sfdisk
// makes at test time (its defaults, explicit cylinder starts, disks from
// 32 MiB to beyond 8 GiB, sparse), /X:T's partitions are those of
// sfdisk --json and its EPBRs the EBRs sfdisk finds.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "support/run_binary.h"
#include "support/partition_tools.h"

namespace mxk::test {
namespace {

struct Listed {
    std::vector<ToolPartition> partitions;
    std::vector<std::uint64_t> tables;  // the MBR's LBA and each EPBR's
    int by_cylinder = 0;                // EPBRs that a /C:n reaches too
};

std::uint64_t number_in(const std::string& line, std::size_t from, std::size_t width) {
    return std::stoull(line.substr(from, width));
}

// An entry line of a numbered partition (a link has none), by its columns:
// entry 1-5, partition 6-10, active 13-14, type 17-18, start 34-45, end
// 46-57, sectors 58-68; and "EPBR 2 at LBA 8192, ...: /E:2 or /C:5".
Listed parse(const std::string& out) {
    static const std::regex partition(R"re(^ {4}[1-4] +\d+  [0-9A-F]{2}  [0-9A-F]{2})re");
    static const std::regex epbr(R"re(^EPBR \d+ at LBA (\d+), .*: /E:\d+( or /C:\d+)?\r$)re");
    Listed listed{.partitions = {}, .tables = {0}};
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, partition)) {
            std::string type = line.substr(16, 2);
            if (type.front() == '0') type.erase(0, 1);
            for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            listed.partitions.push_back({static_cast<int>(number_in(line, 5, 5)), number_in(line, 33, 12),
                                         number_in(line, 57, 11), type, line.substr(12, 2) == "80"});
        } else if (std::regex_search(line, m, epbr)) {
            listed.tables.push_back(std::stoull(m[1].str()));
            listed.by_cylinder += m[2].matched ? 1 : 0;
        }
    }
    return listed;
}

TEST(ChainListingTools, ListsWhatSfdiskReads) {
    const struct {
        const char* layout;
        std::uintmax_t size;
        std::string script;
    } cases[] = {
        {"defaults, 64 MiB", 64ull << 20, ",8MiB,c,*\n,,E\n,8MiB\n,8MiB,82\n,\n"},
        {"defaults, extended of type 0Fh, 32 MiB", 32ull << 20, ",4MiB\n,,f\n,4MiB,7\n,4MiB\n,\n"},
        // Partitions on cylinders of 255/63, the first logical one track in.
        {"cylinder starts, 1 GiB", 1ull << 30,
         "start=63,size=16002,type=83\nstart=16065,size=1028160,type=5\nstart=16128,size=160587\n"
         "start=176715,size=160587,type=82\nstart=337365,size=160587\n"},
        // Past LBA 16,434,495 no EPBR starts a cylinder /C can name.
        {"defaults, 20 GiB", 20ull << 30, ",1GiB,83,*\n,,E\n,4GiB\n,8GiB\n,\n"},
    };
    TempDir dir;
    const auto image = dir / "disk.img";
    for (const auto& c : cases) {
        std::filesystem::remove(image);
        std::vector<std::uint64_t> tables = sfdisk_image(image, c.size, "label: dos\n" + c.script);
        tables.insert(tables.begin(), 0);
        const RunResult run = run_mx_kelv({.args = {"/X:T", "/D:0"}, .disks = {image.string()}});
        ASSERT_EQ(run.status, 0) << c.layout << "\n" << run.out << run.err;
        const Listed listed = parse(run.out);
        EXPECT_EQ(listed.partitions, sfdisk_partitions(image)) << c.layout << "\n" << run.out;
        EXPECT_EQ(listed.tables, tables) << c.layout << "\n" << run.out;
        std::printf("%s: %zu EPBRs, %d of them at a cylinder /C names\n", c.layout, listed.tables.size() - 1,
                    listed.by_cylinder);
    }
}

}  // namespace
}  // namespace mxk::test
