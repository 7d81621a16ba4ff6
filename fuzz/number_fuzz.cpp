// Arbitrary text through the number conversion: no input may trap, and the
// radix form must follow its sign rule, computed here a second way.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "driver/number.h"
#include "require.h"

namespace {

int digit_of(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The radix form after "&", with 128-bit arithmetic and two's-complement
// narrowing in place of the comparisons the program makes.
std::optional<double> expected_radix(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string_view::npos || text[start] != '&') return std::nullopt;
    text.remove_prefix(start + 1);
    unsigned radix = 8;
    if (!text.empty()) {
        const char c = static_cast<char>(text[0] | 0x20);
        if (c == 'h') radix = 16;
        else if (c == 'b') radix = 2;
        if (c == 'h' || c == 'b' || c == 'o' || c == 'q') text.remove_prefix(1);
    }
    unsigned __int128 value = 0;
    std::size_t count = 0;
    while (count < text.size() && static_cast<unsigned>(digit_of(text[count])) < radix) {
        value = value * radix + static_cast<unsigned>(digit_of(text[count]));
        if (value >> 64) return 0.0;
        ++count;
    }
    if (count == 0) return 0.0;
    const auto v = static_cast<std::uint64_t>(value);
    if (text[0] == '0') return static_cast<double>(v);
    if (v <= 0xFFFF) return static_cast<double>(static_cast<std::int16_t>(v));
    if (v <= 0xFFFFFFFF) return static_cast<double>(static_cast<std::int32_t>(v));
    return static_cast<double>(static_cast<std::int64_t>(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const double value = mxk::convert_number(text);
    REQUIRE(!std::isnan(value));
    const double rounded = mxk::round_half_even(value);
    REQUIRE(!std::isnan(rounded) && (std::isinf(value) ? rounded == value : std::abs(rounded - value) <= 0.5));

    if (auto expected = expected_radix(text)) {
        REQUIRE(value == *expected);
        return 0;
    }
    // A plain run of up to 15 decimal digits is read exactly.
    const std::size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string::npos) {
        REQUIRE(value == 0);
        return 0;
    }
    std::size_t end = start;
    while (end < text.size() && end - start < 16 && text[end] >= '0' && text[end] <= '9') ++end;
    const bool continues = end < text.size() && std::string_view("0123456789.EeDd").find(text[end]) != std::string_view::npos;
    if (end > start && end - start <= 15 && !continues)
        REQUIRE(value == static_cast<double>(std::strtoll(text.substr(start, end - start).c_str(), nullptr, 10)));
    return 0;
}
