#include "format/gpt.h"

#include <algorithm>
#include <string_view>

namespace mxk {
namespace {

constexpr std::uint8_t kProtectiveType = 0xEE;
constexpr std::size_t kTypeOffset = 4;  // within an entry
constexpr std::string_view kHeaderSignature = "EFI PART";

bool is_protective_mbr(const Sector& mbr) {
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
    for (std::size_t k = 0; k < kEntryCount; ++k) {
        if (mbr[kTableOffset + k * kEntrySize + kTypeOffset] == kProtectiveType) return true;
    }
    return false;
}

bool is_gpt_header(const Sector& lba1) {
    return std::equal(kHeaderSignature.begin(), kHeaderSignature.end(), lba1.begin());
}

}  // namespace

bool holds_guid_partition_table(const Sector& mbr, const std::optional<Sector>& lba1) {
    return is_protective_mbr(mbr) || (lba1 && is_gpt_header(*lba1));
}

}  // namespace mxk
