#include "program/number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "format/hex.h"

namespace mxk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<int> digit_value(char c, int radix) {
    const int value = hex_digit_value(c);
    if (value < 0 || value >= radix) return std::nullopt;
    return value;
}

double convert_radix(std::string_view text) {
    if (text.empty()) return 0;
    int radix = 8;
    switch (text.front()) {
        case 'H': case 'h': radix = 16; text.remove_prefix(1); break;
        case 'B': case 'b': radix = 2; text.remove_prefix(1); break;
        case 'O': case 'o': case 'Q': case 'q': radix = 8; text.remove_prefix(1); break;
        default: break;  // the character is the first octal digit
    }
    std::uint64_t value = 0;
    std::size_t count = 0;
    for (char c : text) {
        auto digit = digit_value(c, radix);
        if (!digit) break;
        if (value > (std::numeric_limits<std::uint64_t>::max() - *digit) / radix) return 0;
        value = value * radix + *digit;
        ++count;
    }
    if (count == 0) return 0;
    // The radix form is a signed reading of the smallest of 16, 32 or 64 bits
    // that holds it, unless it is written with a leading zero.
    if (text.front() == '0') return static_cast<double>(value);
    if (value < 0x10000 && (value & 0x8000)) return static_cast<double>(value) - 65536.0;
    if (value < 0x100000000 && (value & 0x80000000)) return static_cast<double>(value) - 4294967296.0;
    if (value & 0x8000000000000000) return static_cast<double>(static_cast<std::int64_t>(value));
    return static_cast<double>(value);
}

// The power of ten of the first significant digit as written, 0 for zero.
long leading_power(std::string_view integer, std::string_view fraction) {
    if (const auto k = integer.find_first_not_of('0'); k != std::string_view::npos)
        return static_cast<long>(integer.size() - k) - 1;
    if (const auto k = fraction.find_first_not_of('0'); k != std::string_view::npos)
        return -static_cast<long>(k) - 1;
    return 0;
}

double convert_decimal(std::string_view text) {
    std::string number;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
    const std::size_t integer_start = i;
    for (; i < text.size() && is_digit(text[i]); ++i) number += text[i];
    const std::string_view integer = text.substr(integer_start, i - integer_start);
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
        number += text[i++];
        const std::size_t fraction_start = i;
        for (; i < text.size() && is_digit(text[i]); ++i) number += text[i];
        fraction = text.substr(fraction_start, i - fraction_start);
    }
    if (integer.empty() && fraction.empty()) return 0;

    long exponent = 0;
    if (i < text.size() && std::string_view("EeDd").find(text[i]) != std::string_view::npos) {
        std::size_t j = i + 1;
        bool negative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) negative = text[j++] == '-';
        for (; j < text.size() && is_digit(text[j]); ++j) exponent = std::min(exponent * 10 + (text[j] - '0'), 9999L);
        if (negative) exponent = -exponent;
    }
    number += 'e' + std::to_string(exponent);

    const bool negative = number.front() == '-';
    const char* first = number.data() + (number.front() == '+' || negative ? 1 : 0);
    double value = 0;
    auto [end, error] = std::from_chars(first, number.data() + number.size(), value);
    // Only the size of the number as written tells a value too large for a
    // double from one too close to 0: the exponent alone does not.
    if (error == std::errc::result_out_of_range)
        value = leading_power(integer, fraction) + exponent > 0 ? HUGE_VAL : 0.0;
    return negative ? -value : value;
}

}  // namespace

double convert_number(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) return 0;
    text.remove_prefix(start);
    if (text.front() == '&') return convert_radix(text.substr(1));
    return convert_decimal(text);
}

double round_half_even(double value) {
    // nearbyint rounds by the current mode, which is to nearest, ties to even.
    return std::nearbyint(value);
}

}  // namespace mxk
