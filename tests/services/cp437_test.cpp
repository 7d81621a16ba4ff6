/*
 * Checks append_text in both codings: as UTF-8, 80h to FFh must match the C library's iconv and
 * the lower bytes fixed expectations; as code page 437, the bytes must come through as they are.
 */
#include "services/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace mxk {
namespace {

std::string utf8(std::string_view text) {
    std::string out;
    append_text(out, text, TextCoding::utf8);
    return out;
}

// The system's own converter, for comparison.
std::string iconv_cp437(const std::string& text) {
    iconv_t converter = iconv_open("UTF-8", "IBM437");
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
    std::string in = text;
    // UTF-8 takes at most four bytes for a character, so this room cannot run out; out_left then
    // tells how much of it to cut off.
    std::string out(text.size() * 4, '\0');
    char* in_at = in.data();
    char* out_at = out.data();
    std::size_t in_left = in.size(), out_left = out.size();
    EXPECT_NE(iconv(converter, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1));
    iconv_close(converter);
    out.resize(out.size() - out_left);
    return out;
}

TEST(Cp437, UpperHalfMatchesTheSystemConverter) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(utf8(one), iconv_cp437(one)) << std::hex << byte;
    }
}

TEST(Cp437, HouseAndLowBytes) {
    EXPECT_EQ(utf8("\x7F"), "\u2302");
    EXPECT_EQ(utf8("\xB3"), "\u2502");
    // Below 7Fh nothing changes, control bytes included.
    std::string low;
    // Stops before 7Fh, which becomes U+2302.
    for (int byte = 0; byte < 0x7F; ++byte) low += static_cast<char>(byte);
    EXPECT_EQ(utf8(low), low);
}

TEST(Cp437, RawCodingKeepsEveryByte) {
    std::string all;
    for (int byte = 0; byte <= 0xFF; ++byte) all += static_cast<char>(byte);
    // The x shows that append_text adds to the string and does not replace it.
    std::string out = "x";
    append_text(out, all, TextCoding::cp437);
    EXPECT_EQ(out, "x" + all);
}

}  // namespace
}  // namespace mxk
