// Arbitrary answer lines through the entry field editor's answer rules: the
// first byte picks the field's base and range, the rest is what was typed.
// No line may trap; the answer taken, its number and the stored value must be
// what the rules give when worked out a second way.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "program/number.h"
#include "editor/edit_entry.h"
#include "require.h"

namespace {

// The answer in a typed line: leading blanks dropped; a leading double quote
// takes the text up to the next one, else the text runs to the first comma.
std::string_view answer_in(std::string_view typed) {
    while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t')) typed.remove_prefix(1);
    if (!typed.empty() && typed.front() == '"') {
        typed.remove_prefix(1);
        return typed.substr(0, typed.find('"'));
    }
    return typed.substr(0, typed.find(','));
}

bool only(std::string_view text, std::string_view allowed) {
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr std::uint32_t kMaxima[] = {255, 1023, 63, 254, 2147483647};
    const auto base = data[0] & 1 ? mxk::AnswerBase::hexadecimal : mxk::AnswerBase::decimal;
    const std::uint32_t maximum = kMaxima[(data[0] >> 1) % 5];
    const std::string_view typed(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::optional<double> x = mxk::parse_answer(typed, base);
    const std::string_view answer = answer_in(typed);
    if (only(answer, " \t")) {
        REQUIRE(!x);  // the field keeps its value
        return 0;
    }
    REQUIRE(x && !std::isnan(*x));
    const std::string text = base == mxk::AnswerBase::hexadecimal ? "&h" + std::string(answer) : std::string(answer);
    REQUIRE(*x == mxk::convert_number(text));
    // Plain digits read as themselves.
    if (base == mxk::AnswerBase::hexadecimal && answer.size() <= 2 && only(answer, "0123456789ABCDEFabcdef"))
        REQUIRE(*x == static_cast<double>(std::strtol(std::string(answer).c_str(), nullptr, 16)));
    if (base == mxk::AnswerBase::decimal && answer.size() <= 9 && only(answer, "0123456789"))
        REQUIRE(*x == static_cast<double>(std::strtol(std::string(answer).c_str(), nullptr, 10)));

    const std::optional<std::uint32_t> value = mxk::accept_value(*x, maximum);
    if (*x < 0 || *x > maximum) {
        REQUIRE(!value);  // rejected, tested before rounding
    } else {
        REQUIRE(value && *value <= maximum && static_cast<double>(*value) == mxk::round_half_even(*x));
        REQUIRE(std::abs(static_cast<double>(*value) - *x) <= 0.5);
    }
    return 0;
}
