// The one rule that turns a text into a number. It never fails: a text that
// holds no number converts to 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace mxk {

double convert_number(std::string_view text);

// The nearest whole number, a value exactly halfway going to the even one.
double round_half_even(double value);

}  // namespace mxk
