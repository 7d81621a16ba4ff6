/*
 * Checks the reading of numbers from text and the rounding of halves, through tables of inputs and
 * exact results. Conversion skips leading blanks, reads as far as the text still forms a number
 * and gives 0 when nothing does, so no case expects an error. The tests share no state.
 */
#include "program/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace mxk {
namespace {

struct Conversion {
    std::string text;
    double value;
};

// For the & forms, the digits written decide the sign: &HFFFF is -1, but &H0FFFF is 65535. Without
// a letter the digits are octal, so &17 is 15 and &8 is 0.
TEST(ConvertNumber, DecimalAndRadixForms) {
    const Conversion cases[] = {
        {"12", 12}, {"   12", 12}, {"\t\n12", 12}, {"12,34", 12}, {"12ABC", 12}, {"ABC", 0}, {"", 0},
        {"-5", -5}, {"+7", 7}, {"2.5", 2.5}, {".5", 0.5}, {"-", 0}, {".", 0},
        {"1e3", 1000}, {"1D3", 1000}, {"1d-2", 0.01}, {"1E+2", 100}, {"1e", 1}, {"5E+", 5},
        {"&H3FF", 1023}, {"&h3ff", 1023}, {"&B101", 5}, {"&O17", 15}, {"&Q17", 15}, {"&17", 15},
        {"&HFF", 255}, {"&HFFFF", -1}, {"&H0FFFF", 65535}, {"&H8000", -32768}, {"&H7FFF", 32767},
        {"&HFFFFFFFF", -1}, {"&H0FFFFFFFF", 4294967295.0}, {"&H80000000", -2147483648.0},
        {"&H10000", 65536}, {"&HFFFFFFFFFFFFFFFF", -1}, {"&H10000000000000000", 0},
        {"&H", 0}, {"&Z", 0}, {"&8", 0}, {"&H83xyz", 131}, {"&H83&", 131}, {"0x83", 0},
        {"1 2", 1}, {"--5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(convert_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(ConvertNumber, ExponentIsCappedAndNeverTraps) {
    EXPECT_TRUE(std::isinf(convert_number("1e99999")));
    EXPECT_GT(convert_number("1e99999"), 0);
    EXPECT_LT(convert_number("-1e400"), 0);
    EXPECT_EQ(convert_number("1e-99999"), 0);
    // A zero times an infinite power of ten would be NaN, so a zero mantissa has to win over the
    // exponent.
    EXPECT_EQ(convert_number("0e99999"), 0);
}

// A double cannot hold these; what is written decides whether they are huge
// or close to 0, never the exponent alone.
TEST(ConvertNumber, DecimalsBeyondADoubleAreHugeOrZeroByTheirSize) {
    // big is 10^400 and tiny is 10^-331; a double ends near 1.8 x 10^308 and 4.9 x 10^-324. So big
    // with E-91 is 10^309, still infinite, and tiny with D+6 is 10^-325, still 0.
    const std::string big = "1" + std::string(400, '0');
    const std::string tiny = "0." + std::string(330, '0') + "1";
    for (const std::string& text : {big, big + "E-1", big + ".5", "-" + big, "+" + big + "e+2", "0000" + big,
                                    big + "E-91", "1" + std::string(20000, '0') + "E-9999", std::string("2e308")}) {
        EXPECT_TRUE(std::isinf(convert_number(text))) << text.substr(0, 12) << "... (" << text.size() << " characters)";
        EXPECT_EQ(std::signbit(convert_number(text)), text.front() == '-') << text.substr(0, 12);
    }
    for (const std::string& text : {tiny, tiny + "E5", tiny + "D+6", "-" + tiny + "e5", big + "E-9999",
                                    "." + std::string(400, '0') + "1E70", std::string("2.4e-324")})
        EXPECT_EQ(convert_number(text), 0) << text.substr(0, 12) << "... (" << text.size() << " characters)";
    // Inside the range a long text still reads as the value it writes.
    EXPECT_DOUBLE_EQ(convert_number(big + "E-399"), 10);
    // 10^-331 times 10^332 is 10: neither the digits nor the exponent may be cut to range before
    // they are combined.
    EXPECT_DOUBLE_EQ(convert_number(tiny + "E332"), 10);
    EXPECT_DOUBLE_EQ(convert_number("0." + std::string(330, '0') + "15E331"), 1.5);
}

// Ties go to the even side, so 2.5 gives 2 and 3.5 gives 4; other values go to the nearest.
TEST(RoundHalfEven, HalfwayGoesToTheEvenNeighbour) {
    const std::pair<double, double> cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {-2.5, -2},
                                               {62.6, 63}, {2.4999, 2}, {-0.0, 0}};
    for (const auto& [value, rounded] : cases) EXPECT_EQ(round_half_even(value), rounded) << value;
}

}  // namespace
}  // namespace mxk
