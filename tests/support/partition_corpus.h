// Partition tables made at test time by the installed partitioning tools:
// sfdisk with its defaults and with explicit cylinder starts, fdisk in
// DOS-compatible mode with 16 and 255 heads, parted's msdos label; on sparse
// images of 32 MiB to 40 GiB, each with an extended partition and several
// logical ones. Where the partitions and the EPBRs are is what the tools
// themselves report, never what the program says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mxk::test {

// A partition as `sfdisk --json` reports it: absolute start and size in
// sectors, the type in hexadecimal without leading zeros ("83", "5", "f").
struct CorpusPartition {
    int number;  // 1-4 primary, 5... logical, in chain order
    std::uint64_t start;
    std::uint64_t size;
    std::string type;
    bool bootable;
};

struct CorpusLayout {
    std::string name;                  // e.g. "sfdisk-defaults-256M"
    std::string tool;                  // "sfdisk", "fdisk" or "parted"
    std::vector<std::string> command;  // as run; the image is its last word or named in it
    std::string input;                 // what the tool read on standard input
    std::filesystem::path image;       // sparse; tests that write copy it first
    std::uint64_t sectors;             // the image's size in 512-byte sectors
    std::vector<std::uint64_t> epbrs;  // LBAs in chain order, from `sfdisk --backup-pt-sectors`
    std::vector<CorpusPartition> partitions;  // from `sfdisk --json`, in its order
    std::string sfdisk_json;           // the whole `sfdisk --json` text
};

struct Corpus {
    std::vector<CorpusLayout> layouts;
    std::string missing;  // which tool is not installed; then there are no layouts
};

// Made at the first call and kept, with its images in a temporary directory,
// until the test program ends. Throws when a tool fails.
const Corpus& partition_corpus();

// A copy of a layout's image at `path`, holes kept.
void copy_image(const CorpusLayout& layout, const std::filesystem::path& path);

}  // namespace mxk::test
