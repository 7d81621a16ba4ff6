// The natural order of the system's disk names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/disk/disk.h"

namespace mxk {
namespace {

TEST(NaturalOrder, PairsInTheOrderAUserExpects) {
    // Names of equal value (x01, x1) go by their bytes.
    const std::pair<const char*, const char*> ordered[] = {
        {"sda", "sdb"},         {"sdz", "sdaa"},       {"sdaa", "sdab"},    {"nvme2n1", "nvme10n1"},
        {"nvme0n1", "nvme0n2"}, {"vda", "vdb"},        {"x1", "xaa"},       {"x01", "xaa"},
        {"x01", "xa"},          {"x9", "x10"},         {"x01", "x1"},       {"sd", "sda"},
        {"hda", "sda"},         {"mmcblk0", "mmcblk1"}, {"x0", "x00"},      {"a1b", "a01c"},
    };
    for (const auto& [less, more] : ordered) {
        EXPECT_TRUE(natural_less(less, more)) << less << " < " << more;
        EXPECT_FALSE(natural_less(more, less)) << more << " < " << less;
    }
}

// std::sort needs a strict weak order: irreflexive, asymmetric, transitive,
// and with incomparability transitive too. Leading zeros on one side once
// broke asymmetry (x01 < xa and xa < x01).
TEST(NaturalOrder, IsAStrictWeakOrder) {
    const std::vector<std::string> names = {"", "0", "00", "1", "01", "a", "x", "x0", "x00", "x01", "x1", "x10",
                                            "x9", "xa", "xaa", "xb", "sda", "sdz", "sdaa", "sda1", "sda01", "sda10",
                                            "nvme0n1", "nvme0n10", "nvme00n1", "nvme1n1", "9a", "a9", "aa0", "a0a"};
    for (const std::string& a : names) {
        EXPECT_FALSE(natural_less(a, a)) << a;
        for (const std::string& b : names) {
            if (natural_less(a, b)) {
                EXPECT_FALSE(natural_less(b, a)) << a << " " << b;
            }
            for (const std::string& c : names) {
                if (natural_less(a, b) && natural_less(b, c)) {
                    EXPECT_TRUE(natural_less(a, c)) << a << " " << b << " " << c;
                }
                const bool ab = !natural_less(a, b) && !natural_less(b, a);
                const bool bc = !natural_less(b, c) && !natural_less(c, b);
                if (ab && bc) {
                    EXPECT_TRUE(!natural_less(a, c) && !natural_less(c, a)) << a << " " << b << " " << c;
                }
            }
        }
    }
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end(), natural_less);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), natural_less));
}

}  // namespace
}  // namespace mxk
