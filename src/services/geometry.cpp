/*
 * Works out heads and sectors per track from a user setting, from the partition end addresses in
 * an MBR, or from the disk's size alone; the first two return nullopt when they cannot tell.
 */
#include <charconv>

#include "services/disk.h"

namespace mxk {

std::optional<Geometry> parse_chs_setting(const std::string& setting) {
    Geometry g{};
    const char* end = setting.data() + setting.size();
    auto [slash, e1] = std::from_chars(setting.data(), end, g.heads);
    if (e1 != std::errc{} || slash == end || *slash != '/') return std::nullopt;
    auto [rest, e2] = std::from_chars(slash + 1, end, g.sectors);
    // The whole string must be used up: 255/63 passes, 255/63x does not.
    if (e2 != std::errc{} || rest != end) return std::nullopt;
    if (g.heads < 1 || g.heads > 255 || g.sectors < 1 || g.sectors > 63) return std::nullopt;
    return g;
}

std::optional<Geometry> geometry_from_mbr(const Sector& mbr) {
    if (mbr[510] != 0x55 || mbr[511] != 0xAA) return std::nullopt;
    std::optional<Geometry> found;
    for (std::size_t offset = 446; offset < 510; offset += 16) {
        const std::uint8_t* entry = &mbr[offset];
        if (entry[4] == 0) continue;  // unused entry
        const int head = entry[5];
        const int sector = entry[6] & 0x3F;
        // Bits 6-7 of byte 6 are cylinder bits 8-9: bytes FE 7F 0A give head 254, sector 63,
        // cylinder 256 + 10 = 266.
        const int cylinder = entry[7] | ((entry[6] & 0xC0) << 2);
        // Tools write 1023/254/63 or 1023/255/63 when the end lies beyond CHS reach.
        if (cylinder == 1023 && (head == 254 || head == 255) && sector == 63) continue;
        if (head == 255 || sector == 0) return std::nullopt;
        // Takes the partition to end on a cylinder's last sector; heads count from 0, sectors from
        // 1.
        const Geometry g{head + 1, sector};
        if (found && (found->heads != g.heads || found->sectors != g.sectors)) return std::nullopt;
        found = g;
    }
    return found;
}

Geometry geometry_from_size(std::uint64_t sectors) {
    constexpr std::uint64_t track = 1024 * 63;
    for (int heads : {16, 32, 64, 128}) {
        // 16 heads reach 1,032,192 sectors; one more sector moves on to 32.
        if (sectors <= track * static_cast<std::uint64_t>(heads)) return {heads, 63};
    }
    return {255, 63};
}

}  // namespace mxk
