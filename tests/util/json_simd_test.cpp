// The simdjson road of json::parse must agree with the ordinary parser: the
// same value for every text it takes, and a decline (never a different
// verdict) for anything else.
#include "util/json.hpp"
#include "util/json_simd.hpp"

#include <gtest/gtest.h>

#include <boost/json/monotonic_resource.hpp>

#include <cmath>
#include <random>

namespace vorn::json {
namespace {

using detail::SimdParse;

// Doubles may differ in the last place: the ordinary parser does not always
// round to the nearest double, simdjson does.
bool same_value(const value& a, const value& b) {
    // Kinds must match exactly, so 1 and 1.0, or an int64 and a uint64 holding the same number,
    // count as different.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case kind::double_: {
        double x = a.get_double(), y = b.get_double();
        // x is stepped toward y at most twice, so a difference of up to two units in the last
        // place is accepted.
        return x == y || std::nextafter(x, y) == y || std::nextafter(std::nextafter(x, y), y) == y;
    }
    case kind::array: {
        const auto &p = a.get_array(), &q = b.get_array();
        if (p.size() != q.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i)
            if (!same_value(p[i], q[i])) return false;
        return true;
    }
    case kind::object: {
        const auto &p = a.get_object(), &q = b.get_object();
        if (p.size() != q.size()) return false;
        // Members are compared pairwise in order, so both parsers must keep the same member order
        // and not just the same set of keys.
        for (auto i = p.begin(), j = q.begin(); i != p.end(); ++i, ++j)
            if (i->key() != j->key() || !same_value(i->value(), j->value())) return false;
        return true;
    }
    default: return a == b;
    }
}

// Checks one text both ways; returns the fast road's outcome. Short texts are
// padded with trailing white space so the fast road does not decline them for
// their size.
SimdParse::Outcome check_agreement(std::string text, const ParseOptions& options = {}) {
    // Trailing spaces are legal JSON white space, so padding changes neither parser's verdict; it
    // only lets a short text reach the fast road.
    if (text.size() < detail::kSmallestSimdText) text.resize(detail::kSmallestSimdText, ' ');
    // The empty third argument means no storage is supplied by the caller;
    // BuildsInTheCallersStorage passes one.
    auto fast = detail::parse_with_simdjson(text, options, {});
    auto ordinary = detail::parse_without_simdjson(text, options);
    // Only the fast road's own verdicts are checked. A decline leaves the text to the ordinary
    // parser, so it needs no comparison.
    switch (fast.outcome) {
    case SimdParse::Outcome::parsed:
        EXPECT_TRUE(ordinary) << "fast road took a text the ordinary parser refuses: " << text.substr(0, 200);
        if (ordinary) {
            EXPECT_TRUE(same_value(*fast.parsed, *ordinary.parsed)) << text.substr(0, 200);
        }
        break;
    // The ordinary parser must refuse the same text with exactly the error "duplicate key".
    case SimdParse::Outcome::duplicate_key: EXPECT_EQ(ordinary.error, "duplicate key") << text; break;
    case SimdParse::Outcome::declined: break;
    }
    return fast.outcome;
}

TEST(JsonSimdParse, AgreesOnTrickyTexts) {
    struct Case {
        std::string text;
        SimdParse::Outcome expected;
    };
    const auto parsed = SimdParse::Outcome::parsed;
    const auto declined = SimdParse::Outcome::declined;
    // The declined rows cover a number past 64 bits, an exponent out of range, a trailing comma,
    // invalid UTF-8, a lone surrogate escape, a raw control character, an empty text and two
    // values in a row.
    std::vector<Case> cases = {
        {R"({"a":1,"b":[true,false,null],"c":"x\ny\u00e9\ud83d\ude00"})", parsed},
        {R"({"a":1,"b":2,"a":3})", parsed},  // last value, first place
        {"[-0, -0.0, 0.0, 1E2, 0.1, 5e-324, 1.7976931348623157e308]", parsed},
        {"[18446744073709551615, 9223372036854775807, -9223372036854775808]", parsed},
        {"[18446744073709551616]", declined},  // past 64 bits: left to the ordinary parser
        {"1e400", declined},
        {"[1,]", declined},
        {"\"\xff\"", declined},
        {R"("\ud800")", declined},
        {"\"a\x01\"", declined},
        {"  \"top-level\"  ", parsed},
        {"", declined},
        {"{} {}", declined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto outcome = check_agreement(c.text);
        // A declined row only needs an outcome other than parsed, so duplicate_key also passes
        // there.
        if (c.expected == declined) {
            EXPECT_NE(outcome, parsed);
        } else {
            EXPECT_EQ(outcome, c.expected);
        }
    }
    // The repeated key is parsed again directly to see which value wins: the last value is kept at
    // the place of the first, giving "a":3 before "b".
    std::string repeated = R"({"a":1,"b":2,"a":3})";
    repeated.resize(detail::kSmallestSimdText, ' ');
    auto kept = detail::parse_with_simdjson(repeated, {}, {});
    ASSERT_TRUE(kept.parsed);
    EXPECT_EQ(write_compact(*kept.parsed), R"({"a":3,"b":2})");
}

TEST(JsonSimdParse, DepthAndDuplicateKeysFollowTheOptions) {
    // These depths sit on either side of 256, the limit both parsers must share, and each is tried
    // as nested arrays and as nested objects.
    for (std::size_t depth : {255u, 256u, 257u}) {
        std::string nested = std::string(depth, '[') + std::string(depth, ']');
        std::string members;
        // Each level opens {"a":, so a depth of 2 builds {"a":{"a":1}}.
        for (std::size_t i = 0; i < depth; ++i) members += R"({"a":)";
        members += "1" + std::string(depth, '}');
        for (const auto& text : {nested, members}) {
            auto outcome = check_agreement(text);
            EXPECT_EQ(outcome == SimdParse::Outcome::parsed, depth <= 256) << depth;
            // The public parse must give the same verdict whichever road it takes.
            EXPECT_EQ(static_cast<bool>(parse(text)), depth <= 256) << depth;
        }
    }
    ParseOptions strict;
    strict.reject_duplicate_keys = true;
    // reject_duplicate_keys works per object: the repeat one level down is caught, while the same
    // key in two sibling objects is not a repeat.
    EXPECT_EQ(check_agreement(R"({"x":{"a":1,"a":2}})", strict), SimdParse::Outcome::duplicate_key);
    EXPECT_EQ(check_agreement(R"({"a":{"a":1},"b":{"a":2}})", strict), SimdParse::Outcome::parsed);
    ParseOptions lenient;
    lenient.allow_trailing_commas = true;
    // The fast road declines trailing commas even when the options allow them, leaving them to the
    // ordinary parser, which accepts them.
    EXPECT_EQ(check_agreement("[1,]", lenient), SimdParse::Outcome::declined);
    EXPECT_TRUE(parse("[1,]", lenient));
}

TEST(JsonSimdParse, BuildsInTheCallersStorage) {
    std::string text = R"({"a":{"b":["c"]}})";
    text.resize(detail::kSmallestSimdText, ' ');
    auto storage = boost::json::make_shared_resource<boost::json::monotonic_resource>();
    auto fast = detail::parse_with_simdjson(text, {}, storage);
    ASSERT_EQ(fast.outcome, SimdParse::Outcome::parsed);
    // Every node down to the array element must come from the given resource, not from the default
    // one.
    EXPECT_EQ(fast.parsed->storage().get(), storage.get());
    const auto& inner = fast.parsed->at("a").at("b");
    EXPECT_EQ(inner.storage().get(), storage.get());
    EXPECT_EQ(inner.at(0).storage().get(), storage.get());
}

// Random documents and byte-level damage to them, fixed seed.
class DocumentMaker {
public:
    // A fixed seed produces the same documents on every run, so any failure can be repeated.
    explicit DocumentMaker(std::uint32_t seed) : rng_(seed) {}

    std::string document() {
        std::string out;
        add_value(out, 0);
        return out;
    }

    std::string damaged(std::string text) {
        if (text.empty()) return text;
        std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
        // Each call applies one kind of damage: overwrite a byte with any value, delete a byte,
        // insert a punctuation or number character, or cut the text short.
        switch (rng_() % 4) {
        case 0: text[at(rng_)] = static_cast<char>(rng_() % 256); break;
        case 1: text.erase(at(rng_), 1); break;
        // The literal holds 11 characters, matching the modulus.
        case 2: text.insert(at(rng_), 1, "{}[],:\"\\0e-"[rng_() % 11]); break;
        // at returns at most size-1, so cutting the text always drops at least the last byte.
        default: text.resize(at(rng_)); break;
        }
        return text;
    }

private:
    void add_value(std::string& out, int depth) {
        // Past depth 6 only the scalar cases 0 to 3 can be drawn, which ends the recursion.
        switch (depth > 6 ? rng_() % 4 : rng_() % 7) {
        case 0: add_string(out); break;
        case 1: add_number(out); break;
        case 2: out += std::array{"true", "false", "null"}[rng_() % 3]; break;
        case 3: add_string(out); break;
        case 4: {
            out += '[';
            auto n = rng_() % 5;
            for (unsigned i = 0; i < n; ++i) {
                if (i) out += ',';
                add_value(out, depth + 1);
            }
            out += ']';
            break;
        }
        default: {
            out += '{';
            auto n = rng_() % 5;
            for (unsigned i = 0; i < n; ++i) {
                if (i) out += ',';
                add_string(out, true);
                out += rng_() % 2 ? ":" : " : ";
                add_value(out, depth + 1);
            }
            out += '}';
            break;
        }
        }
    }
    void add_string(std::string& out, bool key = false) {
        static const std::vector<std::string> pieces = {"a", "b", "key", "\\n", "\\\"", "\\\\", "\\u00e9", "\\ud83d\\ude00",
                                                         "é", "中文", " ", "\\t", "\\/", "\\u0000"};
        out += '"';
        // Keys use at most two pieces from a short list, so a key can recur within one object and
        // the duplicate-key handling gets exercised.
        auto n = rng_() % (key ? 3 : 12);
        for (unsigned i = 0; i < n; ++i) out += pieces[rng_() % pieces.size()];
        out += '"';
    }
    void add_number(std::string& out) {
        switch (rng_() % 4) {
        // A 32-bit draw shifted down by 2^31 gives a signed value in [-2^31, 2^31).
        case 0: out += std::to_string(static_cast<std::int64_t>(rng_()) - (1LL << 31)); break;
        // Two 32-bit draws joined give a full 64-bit unsigned value, often above the int64 range.
        case 1: out += std::to_string(static_cast<std::uint64_t>(rng_()) << 32 | rng_()); break;
        case 2: {
            char buf[40];
            std::uniform_real_distribution<double> d(-1e6, 1e6);
            // %.17g prints enough digits to name the exact double, so the two parsers' rounding is
            // compared.
            std::snprintf(buf, sizeof buf, "%.17g", d(rng_));
            out += buf;
            break;
        }
        // Exponents run from -350 to 349, past the largest and below the smallest double, so both
        // overflow and underflow occur.
        default: out += std::to_string(rng_() % 1000) + "." + std::to_string(rng_() % 1000) + "e" +
                        std::to_string(static_cast<int>(rng_() % 700) - 350); break;
        }
    }

    std::mt19937 rng_;
};

TEST(JsonSimdParse, AgreesOnRandomAndDamagedDocuments) {
    DocumentMaker maker(20261213);
    int taken = 0;
    for (int i = 0; i < 4000; ++i) {
        auto text = maker.document();
        // Only undamaged documents are counted; damaged ones just have to agree.
        taken += check_agreement(text) == SimdParse::Outcome::parsed;
        check_agreement(maker.damaged(text));
        // The loop stops at the first failure so one bad case does not flood the output with
        // thousands more.
        if (::testing::Test::HasFailure()) break;
    }
    // More than 3000 of the 4000 documents, over 75%, must parse on the fast road.
    EXPECT_GT(taken, 3000);  // the fast road really is the usual one
}

}  // namespace
}  // namespace vorn::json
