/*
 * Checks that fixed_decimals formats a double with a fixed number of places and a '.' point, and
 * gives the same text again under a locale whose decimal mark is a comma.
 */
#include "util/number_text.hpp"

#include "fakes/comma_locale.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vorn::util {
namespace {

TEST(FixedDecimals, PointAndRoundingWhateverTheLocale) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // Rounding follows the stored binary value: 2.675 and 1.005 are stored just below their halves
    // and round down. Exact halves such as 0.125, 0.5 and 1.5 round to even.
    const Case cases[] = {
        {2.47, 2, "2.47"},     {10, 2, "10.00"},        {0, 2, "0.00"},         {-1, 2, "-1.00"},
        {1.005, 2, "1.00"},    {2.675, 2, "2.67"},      {0.125, 2, "0.12"},     {1234567.891, 2, "1234567.89"},
        {0.5, 0, "0"},         {1.5, 0, "2"},           {1e20, 2, "100000000000000000000.00"},
        {std::numeric_limits<double>::infinity(), 2, "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(fixed_decimals(c.value, c.decimals), c.text) << c.value;
    testing::CommaLocale comma;
    // The test is skipped, not failed, where no such locale exists; the first loop has already run
    // by then.
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma on this system";
    for (const auto& c : cases) EXPECT_EQ(fixed_decimals(c.value, c.decimals), c.text) << c.value << " (comma locale)";
}

}  // namespace
}  // namespace vorn::util
