// Tables that sfdisk makes, and what it reads in a table (--json) and where
// it finds its sectors (--backup-pt-sectors): the partitioning tool as the
// judge of what a layout holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace mxk::test {

// Where Debian installs it (package fdisk); empty when it is not installed.
std::string sfdisk_path();

// Runs sfdisk on `image` with `script` on its standard input; true on success.
bool sfdisk_write(const std::filesystem::path& image, const std::string& script);

struct ToolPartition {
    int number;          // sda5 is 5
    std::uint64_t start;  // absolute LBA
    std::uint64_t size;
    std::string type;    // hexadecimal, lower case, no leading zero: "83", "5"
    bool bootable;
    bool operator==(const ToolPartition&) const = default;
};

// For test failures: "5: 6144+2048 type 83".
void PrintTo(const ToolPartition& partition, std::ostream* out);

// The partitions of sfdisk --json, in its order.
std::vector<ToolPartition> sfdisk_partitions(const std::filesystem::path& image);

// The LBAs of the MBR and of every EBR (EPBR) sfdisk finds, in chain order.
std::vector<std::uint64_t> sfdisk_table_sectors(const std::filesystem::path& image);

}  // namespace mxk::test
