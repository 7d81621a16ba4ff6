/*
 * Runs sfdisk through the shell and turns its text output into values that tests can compare.
 * Regular expressions pick the fields out of the output. sfdisk_path is empty when the tool is
 * absent, so callers check it before using the other functions.
 */
#include "support/sfdisk_view.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "support/run_binary.h"

namespace mxk::test {
namespace {

// Collects all output before pclose, so the child can't block on a full pipe. Commands passed here
// add 2>&1, which puts the tool's own messages into the exception.
std::string output_of(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen: " + command);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed:\n" + text);
    return text;
}

// Protects spaces and other shell characters; the path itself must not contain a single quote.
std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

std::string sfdisk_path() {
    const std::string path = "/usr/sbin/sfdisk";
    return std::filesystem::exists(path) ? path : std::string();
}

bool sfdisk_write(const std::filesystem::path& image, const std::string& script) {
    // The script goes beside the image under a name derived from it, and is removed whether or not
    // sfdisk succeeds.
    const std::filesystem::path file = image.string() + ".sfdisk";
    write_file(file, script);
    const std::string command = sfdisk_path() + " -q " + quoted(image) + " <" + quoted(file) + " >/dev/null 2>&1";
    const bool done = std::system(command.c_str()) == 0;
    std::filesystem::remove(file);
    return done;
}

void PrintTo(const ToolPartition& p, std::ostream* out) {
    *out << p.number << ": " << p.start << "+" << p.size << " type " << p.type << (p.bootable ? " bootable" : "");
}

std::vector<ToolPartition> sfdisk_partitions(const std::filesystem::path& image) {
    const std::string json = output_of(sfdisk_path() + " --json " + quoted(image) + " 2>&1");
    // One object per partition, with no object inside it.
    static const std::regex object(R"re(\{[^{}]*"node"[^{}]*\})re");
    // The node pattern takes the digits right before the closing quote: "/tmp/t3/disk.img12" gives
    // 12, not 3 or 2. An image name that itself ends in a digit would run into the number.
    static const std::regex node(R"re("node":\s*"[^"]*?(\d+)")re"), start(R"re("start":\s*(\d+))re"),
        size(R"re("size":\s*(\d+))re"), type(R"re("type":\s*"([0-9a-fA-F]+)")re"),
        bootable(R"re("bootable":\s*true)re");
    const auto field = [](const std::string& text, const std::regex& pattern) {
        std::smatch match;
        if (!std::regex_search(text, match, pattern)) throw std::runtime_error("sfdisk --json: no field in " + text);
        return match[1].str();
    };
    std::vector<ToolPartition> partitions;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), object); it != std::sregex_iterator(); ++it) {
        const std::string text = it->str();
        // A missing number, start, size or type throws; a missing "bootable" just means false.
        partitions.push_back({std::stoi(field(text, node)), std::stoull(field(text, start)),
                              std::stoull(field(text, size)), field(text, type),
                              std::regex_search(text, bootable)});
    }
    return partitions;
}

std::vector<std::uint64_t> sfdisk_table_sectors(const std::filesystem::path& image) {
    // Takes the backup files sfdisk writes and removes them on return; only the printed offsets
    // are used.
    TempDir dir;
    // "MBR (offset     0, size   512): ..." and "EBR (offset 2097152, ...": bytes.
    const std::string saved = output_of(sfdisk_path() + " --backup-pt-sectors -O " + quoted(dir / "pt") + " " +
                                        quoted(image) + " 2>&1");
    // The offsets are in bytes, so 2097152 / 512 gives sector 4096.
    static const std::regex table(R"re((?:MBR|EBR) \(offset +(\d+),)re");
    std::vector<std::uint64_t> sectors;
    for (auto it = std::sregex_iterator(saved.begin(), saved.end(), table); it != std::sregex_iterator(); ++it)
        sectors.push_back(std::stoull((*it)[1].str()) / 512);
    return sectors;
}

}  // namespace mxk::test
