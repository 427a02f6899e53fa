/*
 * Reads the web service's price expressions into PriceTier values. parse_tiered_price drops an
 * optional version prefix, then walks each "tier(" call: read_condition reads the condition text
 * before the call, and model_price_fields reads the price terms inside it. It then checks that the
 * bounds rise and that only the last tier is open. An expression with no tier call is read as one
 * unbounded price. A failure at any step makes the whole result empty, never partial.
 */
#include "market/tiered_price.hpp"

#include "util/utf8.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace vorn::market {
namespace {

using utf8::trim;

// The first four enumerators double as indexes into the values array of model_price_fields, so
// their order must match it; ignored is never used as an index.
enum class Field { input, output, cache, cache_write, ignored };

// Exact, case-sensitive lookup; an unknown name gives none, which rejects the whole expression.
std::optional<Field> field_named(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Field>, 9> names{{
        {"p", Field::input},
        {"c", Field::output},
        {"cr", Field::cache},
        {"cc", Field::cache_write},
        {"cc1h", Field::ignored},
        {"img", Field::ignored},
        {"img_o", Field::ignored},
        {"ai", Field::ignored},
        {"ao", Field::ignored},
    }};
    for (const auto& [n, f] : names)
        if (n == name) return f;
    return std::nullopt;
}

// The whole text as a decimal floating-point number.
std::optional<double> read_decimal(std::string_view text) {
    // from_chars accepts neither leading spaces nor a leading '+', so callers trim first; the end
    // check rejects trailing text such as "3usd".
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string_view drop_leading(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    return text;
}

// The bound of one tier condition: "" gives no bound, "len <= N ?" gives N.
// Returns false when the condition cannot be read.
bool read_condition(std::string_view raw, std::optional<std::int64_t>& bound) {
    // Strips, in order, spaces, any ':' left from the previous tier's else branch, spaces again
    // and any '('; so " : " becomes empty and gives an open tier.
    std::string_view c = trim(drop_leading(trim(drop_leading(trim(raw), ':')), '('));
    bound.reset();
    if (c.empty()) return true;
    if (c.back() != '?') return false;
    c = trim(c.substr(0, c.size() - 1));
    if (!starts_with(c, "len")) return false;
    c = utf8::trim_start(c.substr(3));
    // Both operators keep N as written: "len < 1000 ?" and "len <= 1000 ?" both give 1000.
    if (starts_with(c, "<=")) {
        c.remove_prefix(2);
    } else if (starts_with(c, "<")) {
        c.remove_prefix(1);
    } else {
        return false;
    }
    auto v = read_decimal(trim(c));
    // Bounds must lie in [1, 1e12); the cast then drops any fraction, so 1500.7 gives 1500.
    if (!v || !std::isfinite(*v) || *v < 1 || *v >= 1e12) return false;
    bound = static_cast<std::int64_t>(*v);
    return true;
}

}  // namespace

// The !(v < 0) form lets -0.0 through; NaN and infinities fail isfinite.
bool is_usable_number(double v) { return std::isfinite(v) && !(v < 0); }

std::optional<PriceTier> model_price_fields(std::string_view text, std::optional<std::int64_t> bound) {
    std::array<std::optional<double>, 4> values;  // input, output, cache, cache_write
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        // The term runs to the next '+' or to the end of the text; an empty term has no '*' and
        // fails.
        const std::string_view term = text.substr(start, plus == std::string_view::npos ? plus : plus - start);
        const std::size_t star = term.find('*');
        if (star == std::string_view::npos) return std::nullopt;
        const std::string_view left = trim(term.substr(0, star));
        const std::string_view right = trim(term.substr(star + 1));
        std::optional<Field> field = field_named(left);
        std::string_view number = right;
        // The name may stand on either side, so "p*3" and "3*p" both give input 3.
        if (!field) {
            field = field_named(right);
            number = left;
        }
        if (!field) return std::nullopt;
        auto v = read_decimal(number);
        // Ignored names still need a usable number, so "img*-1" rejects the expression.
        if (!v || !is_usable_number(*v)) return std::nullopt;
        if (*field != Field::ignored) {
            auto& slot = values[static_cast<std::size_t>(*field)];
            if (!slot) slot = *v;  // the first value of a repeated name counts
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Output, cache and cache write may be absent, but input may not: "c*15" alone gives none,
    // while "p*3+c*15" gives input 3 and output 15.
    if (!values[0]) return std::nullopt;
    return PriceTier{bound, *values[0], values[1], values[2], values[3]};
}

std::optional<std::vector<PriceTier>> parse_tiered_price(std::string_view expression) {
    std::string_view text = trim(expression);
    // A "v" followed by at least one digit before the first ':' (e.g. "v1:") is dropped; "v:" or
    // "vx:" leave the text as it is.
    if (starts_with(text, "v")) {
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos && colon > 1) {
            const std::string_view digits = text.substr(1, colon - 1);
            if (digits.find_first_not_of("0123456789") == std::string_view::npos) text = trim(text.substr(colon + 1));
        }
    }

    std::vector<PriceTier> tiers;
    std::size_t pos = 0;
    while (true) {
        const std::size_t open = text.find("tier(", pos);
        if (open == std::string_view::npos) break;
        std::optional<std::int64_t> bound;
        // The condition is the text between the previous tier's ')' and this "tier(": "len <=
        // 200000 ? " for a first tier, " : " for the next one.
        if (!read_condition(text.substr(pos, open - pos), bound)) return std::nullopt;
        const std::size_t body_start = open + 5;
        // The body ends at the first ')' after "tier(". It must hold a quoted label, then a comma,
        // then price terms; the label itself is skipped.
        const std::size_t close = text.find(')', body_start);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view body = trim(text.substr(body_start, close - body_start));
        if (body.empty() || body.front() != '"') return std::nullopt;
        const std::size_t label_end = body.find('"', 1);
        if (label_end == std::string_view::npos) return std::nullopt;
        body = utf8::trim_start(body.substr(label_end + 1));
        if (body.empty() || body.front() != ',') return std::nullopt;
        auto tier = model_price_fields(body.substr(1), bound);
        if (!tier) return std::nullopt;
        tiers.push_back(*tier);
        // A ninth tier rejects the expression.
        if (tiers.size() > kMaxPriceTiers) return std::nullopt;
        pos = close + 1;
    }

    if (tiers.empty()) {
        // With no tier call, the whole text is one price with no bound, e.g. "p*3+c*15".
        auto only = model_price_fields(text, std::nullopt);
        if (!only) return std::nullopt;
        return std::vector<PriceTier>{*only};
    }
    // Only closing parentheses, with spaces around them, may follow the last tier.
    if (trim(text.substr(pos)).find_first_not_of(')') != std::string_view::npos) return std::nullopt;

    for (std::size_t i = 0; i < tiers.size(); ++i) {
        const bool last = i + 1 == tiers.size();
        // Every tier but the last needs a bound, and the last must have none; the bounds before it
        // must strictly rise. Bounds 100000, 200000, open pass; bounds 200000, 100000, open fail.
        if (last != !tiers[i].up_to.has_value()) return std::nullopt;
        if (i > 0 && !last && *tiers[i].up_to <= *tiers[i - 1].up_to) return std::nullopt;
    }
    return tiers;
}

}  // namespace vorn::market
