/*
 * Tests the JSON number formatter, the compact, pretty and canonical writers, and the member order
 * of an object. It also tests the parser's limits and options, and the report of repeated members
 * as JSON Pointer paths.
 */
#include "util/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vorn::json {
namespace {

// Each value is written as the shortest text that reads back to the same double, with ".0" added
// to whole values. Plain notation covers 1e-5 through 1e15, and exponent form is used outside that
// range, as 1e16 and 1e-6 show. Infinity and NaN become null.
TEST(JsonNumbers, ShortestRoundTripWithIntegralPoint) {
    struct Case {
        double in;
        const char* out;
    } cases[] = {
        {1.0, "1.0"},       {0.5, "0.5"},     {-2.5, "-2.5"},       {0.1, "0.1"},
        {100.0, "100.0"},   {1e15, "1000000000000000.0"},           {1e16, "1e16"},
        {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"}, {0.00001, "0.00001"}, {0.000001, "1e-6"},  {0.0, "0.0"},
        {123456.789, "123456.789"}, {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::numeric_limits<double>::infinity(), "null"}, {std::nan(""), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_double(c.in), c.out) << c.in;
}

TEST(JsonNumbers, KindIsKept) {
    // Integers stay integers and 10.0 stays a double written with its point, while 5E-1 is written
    // back as 0.5 rather than as typed.
    auto r = parse(R"({"a":10,"b":10.0,"c":-3,"d":5E-1,"e":18446744073709551615})");
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(write_compact(*r.parsed), R"({"a":10,"b":10.0,"c":-3,"d":0.5,"e":18446744073709551615})");
}

TEST(JsonWriter, EscapesControlCharactersAndKeepsUnicode) {
    value v = {{"t", "a\"b\\c\n\r\t\b\f\x01\x1f/中文"}};
    EXPECT_EQ(write_compact(v), "{\"t\":\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f/中文\"}");
    // compact_size must count exactly the bytes write_compact produces, escapes included.
    EXPECT_EQ(compact_size(v), write_compact(v).size());
}

TEST(JsonWriter, PrettyAndCanonical) {
    auto r = parse(R"({"b":[1,{"z":null,"a":true}],"a":{},"c":[]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(write_pretty(*r.parsed),
              "{\n  \"b\": [\n    1,\n    {\n      \"z\": null,\n      \"a\": true\n    }\n  ],\n"
              "  \"a\": {},\n  \"c\": []\n}");
    // Canonical output sorts keys at every level and has no white space, while pretty output keeps
    // insertion order with two-space indents and writes empty containers as {} and [].
    EXPECT_EQ(write_canonical(*r.parsed), R"({"a":{},"b":[1,{"a":true,"z":null}],"c":[]})");
}

TEST(JsonModel, MemberOrderRules) {
    object o;
    o["a"] = 1;
    o["b"] = 2;
    o["c"] = 3;
    o["a"] = 4;  // keeps its place
    EXPECT_EQ(write_compact(o), R"({"a":4,"b":2,"c":3})");
    o.erase("a");  // last member moves into the freed slot
    EXPECT_EQ(write_compact(o), R"({"c":3,"b":2})");
}

TEST(JsonParse, LimitsAndRejections) {
    // 300 levels fail and 200 pass, which brackets the depth limit.
    std::string deep(300, '[');
    deep += std::string(300, ']');
    EXPECT_FALSE(parse(deep));
    std::string ok(200, '[');
    ok += std::string(200, ']');
    EXPECT_TRUE(parse(ok));
    EXPECT_FALSE(parse("1e400"));
    EXPECT_FALSE(parse("[1,]"));
    EXPECT_FALSE(parse("\"\xff\""));
    // Duplicate keys are accepted by default and refused only when reject_duplicate_keys is set.
    EXPECT_TRUE(parse(R"({"a":1,"a":2})"));
    ParseOptions strict;
    strict.reject_duplicate_keys = true;
    EXPECT_FALSE(parse(R"({"a":1,"a":2})", strict));
    EXPECT_TRUE(parse(R"({"a":{"a":1},"b":{"a":2}})", strict));
}

TEST(JsonParse, RepeatedMemberPaths) {
    struct Case {
        const char* text;
        std::vector<std::string> paths;
    };
    // Paths are JSON Pointers: array items by index, "/" in a key written as ~1 and "~" written as
    // ~0. Each repeat after the first adds one path, so three a's give two.
    const Case cases[] = {
        {R"({"a":1,"b":2})", {}},
        {R"({"amount":10,"amount":20})", {"/amount"}},
        {R"({"a":1,"a":2,"a":3})", {"/a", "/a"}},
        {R"({"a":{"a":1},"b":{"a":2}})", {}},  // the same key in two objects is no repeat
        {R"({"data":{"items":[{"x":1},{"amount":1,"status":"a","amount":2}]}})", {"/data/items/1/amount"}},
        {R"([[1,2],{"k":[true,null,{"q":1,"q":2}]}])", {"/1/k/2/q"}},
        {R"({"a/b":1,"a/b":2,"~":1,"~":2})", {"/a~1b", "/~0"}},
        {R"({"input":{"name":"a","name":"b"},"input":{}})", {"/input/name", "/input"}},
        {R"({"a":1,"a":2})", {"/a"}},  // compared after unescaping
        {R"({"a":1,"a":)", {"/a"}},           // what came before the text broke off
        {"not json", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(repeated_member_paths(c.text), c.paths) << c.text;
}

}  // namespace
}  // namespace vorn::json
