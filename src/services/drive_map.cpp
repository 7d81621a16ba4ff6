/*
 * Maps drive numbers from 128 up to paths. from_environment() takes MX_KELV_DISKn and
 * MX_KELV_CHSn; if no disk variable is set, the first drive() call fills the paths from
 * system_disks(), which lists /sys/block in natural order and keeps the first four.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "services/disk.h"

namespace mxk {
namespace {

// Devices that are never a hard disk of the machine.
constexpr std::string_view kNotDisks[] = {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"};

// Natural order: digit runs compare as numbers, letter runs by length first,
// so that sdz < sdaa and nvme2n1 < nvme10n1.
bool natural_less(std::string_view a, std::string_view b) {
    auto run = [](std::string_view s, std::size_t at) {
        const bool digits = std::isdigit(static_cast<unsigned char>(s[at])) != 0;
        std::size_t end = at;
        while (end < s.size() && (std::isdigit(static_cast<unsigned char>(s[end])) != 0) == digits) ++end;
        return s.substr(at, end - at);
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        std::string_view x = run(a, i);
        std::string_view y = run(b, j);
        i += x.size();
        j += y.size();
        if (std::isdigit(static_cast<unsigned char>(x[0])) != 0) {
            while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
            while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
        }
        // Leading zeros are gone by now, so the longer number is the larger: for nvme2n1 and
        // nvme10n1 the runs "nvme" match, then 2 is shorter than 10.
        if (x.size() != y.size()) return x.size() < y.size();
        if (x != y) return x < y;
    }
    // All shared runs matched; the name with less left over sorts first, as sda before sda1.
    return a.size() - i < b.size() - j;
}

}  // namespace

std::array<std::string, 4> system_disks() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing /sys/block gives an empty listing instead of an exception,
    // and the paths stay empty.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", error)) {
        std::string name = entry.path().filename().string();
        const bool excluded = std::any_of(std::begin(kNotDisks), std::end(kNotDisks),
                                          [&](std::string_view prefix) { return name.starts_with(prefix); });
        if (!excluded) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), natural_less);
    std::array<std::string, 4> paths;
    for (std::size_t n = 0; n < paths.size() && n < names.size(); ++n) paths[n] = "/dev/" + names[n];
    return paths;
}

Disk Disk::from_environment() {
    Disk disk;
    bool any_set = false;
    for (std::size_t n = 0; n < disk.drives_.size(); ++n) {
        const std::string suffix = std::to_string(n);
        // Set but empty counts as set too: one such variable keeps the system's disks from being
        // listed for any drive.
        if (const char* path = std::getenv(("MX_KELV_DISK" + suffix).c_str())) {
            any_set = true;
            disk.drives_[n].path = path;
        }
        if (const char* chs = std::getenv(("MX_KELV_CHS" + suffix).c_str())) disk.drives_[n].chs_setting = chs;
    }
    disk.system_disks_pending_ = !any_set;
    return disk;
}

// The system's disks are listed at the first access, not at start: most runs
// reach no disk at all.
Disk::Drive& Disk::drive(int number) {
    if (system_disks_pending_) {
        const auto paths = system_disks();
        for (std::size_t n = 0; n < paths.size(); ++n) drives_[n].path = paths[n];
        system_disks_pending_ = false;
    }
    // A number below 128 wraps to a huge index, so at() throws for it as for one past the array.
    return drives_.at(static_cast<std::size_t>(number - 128));
}

}  // namespace mxk
