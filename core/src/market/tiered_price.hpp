#pragma once
// Readers of the web service's price expressions ("p*3+c*15") and tiered
// billing expressions ("len <= 200000 ? tier(...) : tier(...)").
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vorn::market {

// Prices in US dollars per million tokens.
struct PriceTier {
    std::optional<std::int64_t> up_to;  // prompt-token bound; none on the last tier
    double input = 0;
    std::optional<double> output;
    std::optional<double> cache;
    std::optional<double> cache_write;
    bool operator==(const PriceTier&) const = default;
};

inline constexpr std::size_t kMaxPriceTiers = 8;

// One price expression; none when it cannot be read or has no "p" term.
std::optional<PriceTier> model_price_fields(std::string_view text, std::optional<std::int64_t> bound);

// A whole tiered expression; none when any part of it cannot be read.
std::optional<std::vector<PriceTier>> parse_tiered_price(std::string_view expression);

// Finite and not negative (negative zero counts).
bool is_usable_number(double v);

}  // namespace vorn::market
