// Disk images partitioned by the installed tools, and where those tools say
// the partition-table sectors are: the judge of the program's own walk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mxk::test {

// Partitions a new sparse image of `size` bytes with sfdisk's `script`, and
// returns the LBAs of its EPBRs, in chain order, as sfdisk names them when
// it backs them up. Throws when sfdisk fails.
std::vector<std::uint64_t> sfdisk_image(const std::filesystem::path& image, std::uintmax_t size,
                                        const std::string& script);

}  // namespace mxk::test
