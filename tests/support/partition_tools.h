// Disk images partitioned by the installed tools, where those tools say the
// partition-table sectors are, and what they read in them: the judge of the
// program's own walk and listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace mxk::test {

// Partitions a new sparse image of `size` bytes with sfdisk's `script`, and
// returns the LBAs of its EPBRs (sfdisk_epbrs). Throws when sfdisk fails.
std::vector<std::uint64_t> sfdisk_image(const std::filesystem::path& image, std::uintmax_t size,
                                        const std::string& script);

// The LBAs of the EPBRs of an image, whatever made its table, in chain
// order, as sfdisk names them when it backs them up. Throws when sfdisk fails.
std::vector<std::uint64_t> sfdisk_epbrs(const std::filesystem::path& image);

// A partition as sfdisk --json reads it.
struct ToolPartition {
    int number;           // sda5 is 5
    std::uint64_t start;  // absolute LBA
    std::uint64_t size;
    std::string type;     // hexadecimal, lower case, no leading zero: "83", "5"
    bool bootable;
    bool operator==(const ToolPartition&) const = default;
};
// For test failures: "5: 6144+2048 type 83".
void PrintTo(const ToolPartition& partition, std::ostream* out);

// The partitions of sfdisk --json, in its order. Throws when sfdisk fails.
std::vector<ToolPartition> sfdisk_partitions(const std::filesystem::path& image);

}  // namespace mxk::test
