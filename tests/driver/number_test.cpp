/*
 * Checks that convert_number turns the text "12" into the number 12.
 */
#include "driver/number.h"

#include <gtest/gtest.h>

namespace mxk {
namespace {

TEST(ConvertNumber, PlaceholderBuilds) { EXPECT_EQ(convert_number("12"), 12); }

}  // namespace
}  // namespace mxk
