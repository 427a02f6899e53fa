/*
 * Checks the two readers of price text. model_price_fields reads one sum of
 * coefficient-times-variable terms into a PriceTier, with an optional upper bound.
 * parse_tiered_price reads a chain of len conditions, each choosing a tier(...) call, into a list
 * of tiers; it also accepts a bare sum, optionally behind a v-number prefix. A PriceTier holds
 * up_to followed by the p, c, cr and cc coefficients as the input, output, cache and cache-write
 * prices.
 */
#include "market/tiered_price.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorn::market {
namespace {

using Tiers = std::vector<PriceTier>;

// Traced from the table: the coefficient may come before the variable, a repeated variable keeps
// its first value, img, cc1h, img_o, ai and ao are read but ignored, and p is required. An unknown
// variable, a negative or non-finite coefficient, a missing coefficient and a variable times a
// variable are all refused.
TEST(PriceExpression, Reads) {
    struct Case {
        const char* text;
        std::optional<PriceTier> want;
    } cases[] = {
        {"p*2+c*8", PriceTier{std::nullopt, 2, 8, {}, {}}},
        {" p * 3 + c*15 + cr*0.3 + cc*3.75 ", PriceTier{std::nullopt, 3, 15, 0.3, 3.75}},
        {"2*p", PriceTier{std::nullopt, 2, {}, {}, {}}},
        {"p*1+p*5", PriceTier{std::nullopt, 1, {}, {}, {}}},
        {"p*1+img*3+cc1h*2+img_o*1+ai*1+ao*1", PriceTier{std::nullopt, 1, {}, {}, {}}},
        {"p*-0", PriceTier{std::nullopt, -0.0, {}, {}, {}}},
        {"p*1+x*2", std::nullopt},
        {"p*-1", std::nullopt},
        {"c*2", std::nullopt},
        {"", std::nullopt},
        {"p", std::nullopt},
        {"p*1+", std::nullopt},
        {"p*abc", std::nullopt},
        {"p*inf", std::nullopt},
        {"p*nan", std::nullopt},
        {"p*c", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(model_price_fields(c.text, std::nullopt), c.want) << c.text;
}

// The second argument becomes the tier's upper bound.
TEST(PriceExpression, CarriesTheBound) {
    auto tier = model_price_fields("p*1", 42);
    ASSERT_TRUE(tier);
    EXPECT_EQ(tier->up_to, 42);
}

// For bounds, < is stored like <=, a fractional bound is cut down (1.9 gives 1), bounds must rise
// strictly, and 0.5 and 10^12 are refused. The chain must end in an unconditional tier. A bare
// sum, or one behind v, digits and a colon, gives one unbounded tier. Tier names must be quoted
// and are not kept, while trailing text, == and any variable other than len are refused.
TEST(TieredExpression, Reads) {
    struct Case {
        const char* text;
        std::optional<Tiers> want;
    } cases[] = {
        {R"(len <= 200000 ? tier("base", p*3+c*15+cr*0.3) : tier("long", p*6+c*22.5+cr*0.6))",
         Tiers{{200000, 3, 15, 0.3, {}}, {std::nullopt, 6, 22.5, 0.6, {}}}},
        {R"(len <= 32000 ? tier("a", p*1) : (len <= 128000 ? tier("b", p*2) : tier("c", p*4)))",
         Tiers{{32000, 1, {}, {}, {}}, {128000, 2, {}, {}, {}}, {std::nullopt, 4, {}, {}, {}}}},
        {R"(len < 100 ? tier("x", p*1) : tier("y", p*2))", Tiers{{100, 1, {}, {}, {}}, {std::nullopt, 2, {}, {}, {}}}},
        {R"(len<=1.9?tier("x",p*1):tier("y",p*2))", Tiers{{1, 1, {}, {}, {}}, {std::nullopt, 2, {}, {}, {}}}},
        {"p*2+c*8", Tiers{{std::nullopt, 2, 8, {}, {}}}},
        {"v1:p*2+c*8", Tiers{{std::nullopt, 2, 8, {}, {}}}},
        {"  v12: p*2 ", Tiers{{std::nullopt, 2, {}, {}, {}}}},
        {R"(tier("only", p*5))", Tiers{{std::nullopt, 5, {}, {}, {}}}},
        // Unreadable.
        {"va:p*2", std::nullopt},
        {"v:p*2", std::nullopt},
        {R"(len <= 100 ? tier("a", p*1) : len <= 100 ? tier("b", p*2) : tier("c", p*3))", std::nullopt},
        {R"(len <= 200 ? tier("a", p*1) : len <= 100 ? tier("b", p*2) : tier("c", p*3))", std::nullopt},
        {R"(len <= 100 ? tier("a", p*1))", std::nullopt},
        {R"(len <= 100 tier("a", p*1) : tier("b", p*2))", std::nullopt},
        {R"(size <= 100 ? tier("a", p*1) : tier("b", p*2))", std::nullopt},
        {R"(len <= 0.5 ? tier("a", p*1) : tier("b", p*2))", std::nullopt},
        {R"(len <= 1000000000000 ? tier("a", p*1) : tier("b", p*2))", std::nullopt},
        {R"(len == 100 ? tier("a", p*1) : tier("b", p*2))", std::nullopt},
        {R"(len <= 100 ? tier(a, p*1) : tier("b", p*2))", std::nullopt},
        {R"(len <= 100 ? tier("a" p*1) : tier("b", p*2))", std::nullopt},
        {R"(len <= 100 ? tier("a", c*1) : tier("b", p*2))", std::nullopt},
        {R"(len <= 100 ? tier("a", p*1) : tier("b", p*2)) extra)", std::nullopt},
        {R"(len <= 100 ? tier("a", p*1)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_tiered_price(c.text), c.want) << c.text;
}

// build(n) writes n−1 conditions with bounds 100, 200 and so on, then a final unconditional tier;
// build(3), for example, gives bounds 100 and 200 and three tiers. Eight tiers are read and nine
// are refused.
TEST(TieredExpression, AtMostEightTiers) {
    auto build = [](int tiers) {
        std::string text;
        for (int i = 1; i < tiers; ++i) text += "len <= " + std::to_string(i * 100) + " ? tier(\"t\", p*1) : ";
        return text + "tier(\"last\", p*2)";
    };
    ASSERT_TRUE(parse_tiered_price(build(8)));
    EXPECT_EQ(parse_tiered_price(build(8))->size(), 8u);
    EXPECT_FALSE(parse_tiered_price(build(9)));
}

}  // namespace
}  // namespace vorn::market
