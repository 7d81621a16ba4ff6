// Arbitrary text through the number conversion: no input may trap, and both
// forms must give what a second reading of their rules gives: the radix form
// its sign rule, the decimal form the value the C library reads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "program/number.h"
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

// The decimal form rebuilt in the C library's syntax (D becomes e, the
// exponent capped at 9999) and read by strtod, which rounds correctly and
// gives an infinity or 0 by itself for a value a double cannot hold.
double expected_decimal(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t\n");
    if (i == std::string::npos) return 0;
    std::string c_text;
    if (text[i] == '+' || text[i] == '-') c_text += text[i++];
    const std::size_t integer = std::strspn(text.c_str() + i, "0123456789");
    c_text.append(text, i, integer);
    i += integer;
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        fraction = std::strspn(text.c_str() + i + 1, "0123456789");
        c_text.append(text, i, fraction + 1);
        i += fraction + 1;
    }
    if (integer + fraction == 0) return 0;
    if (i < text.size() && std::strchr("EeDd", text[i]) != nullptr && text[i] != '\0') {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::string digits = text.substr(i, std::strspn(text.c_str() + i, "0123456789"));
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
        if (digits.size() > 4) digits = "9999";
        c_text += std::string(negative ? "e-" : "e+") + (digits.empty() ? "0" : digits);
    }
    return std::strtod(c_text.c_str(), nullptr);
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
    REQUIRE(value == expected_decimal(text));
    return 0;
}
