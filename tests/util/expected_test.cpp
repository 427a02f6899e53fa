/*
 * Checks that Result holds either a value or an AppError made by fail, and converts to true only
 * when it holds a value. It also checks that Result can hold a move-only type and that a default
 * Result<> counts as success.
 */
#include "service/app_error.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace vorn {
namespace {

Result<int> half(int n) {
    if (n % 2) return fail("invalid_input", "不是偶数。");
    return n / 2;
}

TEST(Expected, ValueOrError) {
    auto ok = half(4);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 2);
    auto bad = half(3);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), AppError::make("invalid_input", "不是偶数。"));
    Result<std::unique_ptr<int>> moved = std::make_unique<int>(7);
    EXPECT_EQ(**moved, 7);
    Result<> nothing;
    EXPECT_TRUE(nothing);
    Result<> failed = fail("io", "x");
    EXPECT_EQ(failed.error().code, "io");
}

}  // namespace
}  // namespace vorn
