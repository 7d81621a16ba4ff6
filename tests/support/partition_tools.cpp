/*
 * Drives the installed sfdisk through shell commands and turns what it prints into EPBR addresses
 * and partition records; no code here reads the image's own bytes. Every command goes through
 * output_of, which gathers the text and throws on failure, and regular expressions then pick out
 * the figures. Making an image ends in the same EPBR query that serves images made elsewhere.
 */
#include "support/partition_tools.h"

#include <cstdio>
#include <regex>
#include <stdexcept>

#include "support/run_binary.h"

namespace mxk::test {
namespace {

// What `command` printed; throws unless it succeeds.
std::string output_of(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    // pclose returns the shell's wait status, for a pipeline that of its last command, here
    // sfdisk. The commands redirect standard error with 2>&1, so the tool's own message ends up in
    // the exception.
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command + "\n" + out);
    return out;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

std::vector<std::uint64_t> sfdisk_image(const std::filesystem::path& image, std::uintmax_t size,
                                        const std::string& script) {
    make_image(image, size);
    output_of("printf '%s' '" + script + "' | sfdisk --quiet " + quoted(image) + " 2>&1");
    return sfdisk_epbrs(image);
}

std::vector<std::uint64_t> sfdisk_epbrs(const std::filesystem::path& image) {
    // A run without a script changes nothing and names the sectors it backs up.
    const std::filesystem::path saved = image.string() + ".sectors";
    // A directory of their own for the backups: removing it takes away each file sfdisk made from
    // the prefix "pt", whatever its suffix.
    std::filesystem::create_directories(saved);
    const std::string out =
        output_of("sfdisk --backup-pt-sectors --backup-file " + quoted(saved / "pt") + " " + quoted(image) + " </dev/null 2>&1");
    std::filesystem::remove_all(saved);
    // "EBR (offset 68157440, size   512): ..."
    std::vector<std::uint64_t> epbrs;
    const std::regex ebr(R"(EBR \(offset +([0-9]+),)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), ebr); it != std::sregex_iterator(); ++it) {
        // sfdisk prints byte offsets, so 68157440 becomes LBA 133120.
        epbrs.push_back(std::stoull((*it)[1]) / 512);
    }
    return epbrs;
}

void PrintTo(const ToolPartition& p, std::ostream* out) {
    *out << p.number << ": " << p.start << "+" << p.size << " type " << p.type << (p.bootable ? " bootable" : "");
}

std::vector<ToolPartition> sfdisk_partitions(const std::filesystem::path& image) {
    const std::string json = output_of("sfdisk --json " + quoted(image) + " 2>&1");
    // One object per partition, with no object inside it.
    static const std::regex object(R"re(\{[^{}]*"node"[^{}]*\})re");
    // The lazy prefix leaves the whole last run of digits to the group: a node ending in "img12"
    // gives 12, not 2.
    static const std::regex node(R"re("node":\s*"[^"]*?(\d+)")re"), start(R"re("start":\s*(\d+))re"),
        size(R"re("size":\s*(\d+))re"), type(R"re("type":\s*"([0-9a-fA-F]+)")re"),
        bootable(R"re("bootable":\s*true)re");
    // A missing number or type throws rather than passing as zero; "bootable" is searched for
    // without this helper because its absence simply means false.
    const auto field = [](const std::string& text, const std::regex& pattern) {
        std::smatch match;
        if (!std::regex_search(text, match, pattern)) throw std::runtime_error("sfdisk --json: no field in " + text);
        return match[1].str();
    };
    std::vector<ToolPartition> partitions;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), object); it != std::sregex_iterator(); ++it) {
        const std::string text = it->str();
        partitions.push_back({std::stoi(field(text, node)), std::stoull(field(text, start)),
                              std::stoull(field(text, size)), field(text, type),
                              std::regex_search(text, bootable)});
    }
    return partitions;
}

}  // namespace mxk::test
