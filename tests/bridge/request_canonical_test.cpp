/*
 * Exercises the request-side JSON helpers: canonical_json's key order and number forms, the short
 * hash, depth limits and order-insensitive equality, then tool parameter schema sanitising,
 * thinking-block encoding, and the Read tool's empty-pages rule. Most tests are tables of input
 * and expected compact output, with parse_or_die turning literals into values. The deep-value test
 * builds and dismantles its 200000-level array with loops rather than recursion.
 */
#include "bridge/proxy/json_canonical.hpp"
#include "bridge/proxy/providers/parameter_schema.hpp"
#include "bridge/proxy/providers/thinking_block.hpp"
#include "request_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::bridge {
namespace {

using testing::parse_or_die;

// Number kinds survive canonical writing: 1.0 and 10.0 stay doubles with a decimal point, 5E-1 is
// rewritten as 0.5, and the unsigned maximum and signed minimum come through exactly. Control
// characters below 0x20 are escaped, while '/', DEL and non-ASCII text stay literal. A null
// expected output marks input the parser must refuse.
TEST(CanonicalJson, SortsKeysAndKeepsNumberKinds) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"b": 1, "a": [3, {"d": null, "c": "x"}]})", R"({"a":[3,{"c":"x","d":null}],"b":1})"},
        // Uppercase before lowercase, a prefix before its extensions, non-ASCII last.
        {R"({"é": 4, "ab": 3, "a": 2, "B": 1})", R"({"B":1,"a":2,"ab":3,"é":4})"},
        {R"({"t": "l\n t\t c\u0001 é / \u007f"})", "{\"t\":\"l\\n t\\t c\\u0001 é / \x7f\"}"},
        {R"([1.0, 10, 10.0, -0.5, 5E-1, 1e400])", nullptr},  // 1e400 is refused by the reader
        {R"([1.0, 10, 10.0, -0.5, 5E-1, 18446744073709551615, -9223372036854775808])",
         R"([1.0,10,10.0,-0.5,0.5,18446744073709551615,-9223372036854775808])"},
        {R"({"a": {}, "b": [], "c": true, "d": false})", R"({"a":{},"b":[],"c":true,"d":false})"},
    };
    for (const auto& c : cases) {
        auto parsed = json::parse(c.in);
        if (!c.out) {
            EXPECT_FALSE(parsed) << c.in;
            continue;
        }
        ASSERT_TRUE(parsed) << c.in;
        EXPECT_EQ(canonical_json(*parsed.parsed), c.out) << c.in;
    }
}

// short_hash_hex yields 16 lowercase hex characters for any input, the empty string included.
TEST(CanonicalJson, ShortHash) {
    EXPECT_EQ(short_hash_hex("abc"), "ba7816bf8f01cfea");
    EXPECT_EQ(short_hash_hex(""), "e3b0c44298fc1c14");
}

TEST(CanonicalJson, DeepValuesNeverExhaustTheStack) {
    json::value deep = json::array();
    json::value* cursor = &deep;
    // The cursor always points at the newest innermost array, so nesting grows one level per round
    // without recursion.
    for (int i = 0; i < 200000; ++i) {
        cursor->get_array().emplace_back(json::array());
        cursor = &cursor->get_array().back();
    }
    EXPECT_TRUE(nesting_exceeds(deep, kMaxRequestDepth));
    // nesting_exceeds is true only when depth passes the limit: "[[[]]]" has three levels and does
    // not exceed 3, while "[[{}]]" also has three and does exceed 2.
    EXPECT_FALSE(nesting_exceeds(parse_or_die("[[[]]]"), 3));
    EXPECT_TRUE(nesting_exceeds(parse_or_die("[[{}]]"), 2));
    const std::string text = canonical_json(deep);  // bounded: the far end is written as null
    EXPECT_EQ(text.substr(0, 4), "[[[[");
    EXPECT_FALSE(json_equal(deep, deep));  // too deep to compare: unequal rather than a crash
    // Release iteratively too: Boost's destructor recurses.
    while (deep.is_array() && !deep.get_array().empty()) {
        // The child is moved into a local before being assigned over its parent, because assigning
        // straight from an element the parent owns would destroy that element's container
        // mid-assignment. Each round frees one level whose moved-from child is shallow.
        json::value inner = std::move(deep.get_array().back());
        deep = std::move(inner);
    }
}

// json_equal ignores member order at every depth but keeps array order, needs the same key set,
// and treats integer 1 and double 1.0 as different.
TEST(JsonEquality, MemberOrderDoesNotMatter) {
    EXPECT_TRUE(json_equal(parse_or_die(R"({"a":1,"b":[1,{"x":2,"y":3}]})"),
                           parse_or_die(R"({"b":[1,{"y":3,"x":2}],"a":1})")));
    EXPECT_FALSE(json_equal(parse_or_die(R"([1,2])"), parse_or_die(R"([2,1])")));
    EXPECT_FALSE(json_equal(parse_or_die(R"({"a":1})"), parse_or_die(R"({"a":1,"b":1})")));
    EXPECT_FALSE(json_equal(parse_or_die(R"(1)"), parse_or_die(R"(1.0)")));
}

// The result is always an object schema. Absent, null and non-object inputs become an empty one, a
// missing top-level "type" is appended last, and a wrong one is replaced in place. "encrypted"
// members are removed in nested schemas under properties, items (nested arrays too) and
// if/then/else. Removing one moves the last member into its slot, so c ends up before b. A
// non-array "required" becomes [], and additionalProperties false gains "required":[] when it has
// none.
TEST(ParameterSchema, Sanitised) {
    struct Case {
        const char* in;  // nullptr: absent
        const char* out;
    } cases[] = {
        {nullptr, R"({"type":"object","properties":{}})"},
        {"null", R"({"type":"object","properties":{}})"},
        {R"("x")", R"({"type":"object","properties":{}})"},
        {R"({"properties":{"x":{"type":"string"}}})", R"({"properties":{"x":{"type":"string"}},"type":"object"})"},
        {R"({"type":"array"})", R"({"type":"object"})"},
        {R"({"type":"object","a":1,"encrypted":true,"b":2,"c":3})", R"({"type":"object","a":1,"c":3,"b":2})"},
        // A property named "encrypted" stays; its own schema loses the member.
        {R"({"type":"object","properties":{"encrypted":{"type":"string","encrypted":1}}})",
         R"({"type":"object","properties":{"encrypted":{"type":"string"}}})"},
        {R"({"type":"object","properties":{"o":{"type":"object","additionalProperties":false},"r":{"required":true}}})",
         R"({"type":"object","properties":{"o":{"type":"object","additionalProperties":false,"required":[]},"r":{"required":[]}}})"},
        {R"({"type":"object","required":"a","additionalProperties":false})",
         R"({"type":"object","required":[],"additionalProperties":false})"},
        {R"({"type":"object","items":[{"encrypted":1,"type":"x"},[{"encrypted":2}]],"not":true})",
         R"({"type":"object","items":[{"type":"x"},[{}]],"not":true})"},
        // Nested schemas are sanitised but their "type" is not forced.
        {R"({"if":{"type":"string","encrypted":0},"then":{},"else":{"additionalProperties":false},"anyOf":[{"type":"null"}]})",
         R"({"if":{"type":"string"},"then":{},"else":{"additionalProperties":false,"required":[]},"anyOf":[{"type":"null"}],"type":"object"})"},
    };
    for (const auto& c : cases) {
        json::value declared;
        // An absent case leaves the pointer null, which tool_parameters_schema treats apart from a
        // parsed JSON null.
        if (c.in) declared = parse_or_die(c.in);
        EXPECT_EQ(json::write_compact(tool_parameters_schema(c.in ? &declared : nullptr)), c.out)
            << (c.in ? c.in : "(absent)");
    }
}

// Encoding accepts only a thinking block with a non-empty string signature, or a redacted block
// with non-empty data. Empty, missing or non-string signatures, other block types and non-objects
// give no value. Decoding must return the compact block unchanged. It refuses padding, an empty
// payload, non-base64url characters, another version prefix, and a payload that is not an accepted
// block.
TEST(ThinkingBlock, EncodesOnlySignedOrRedactedBlocks) {
    auto signed_block = parse_or_die(R"({"type":"thinking","thinking":"hm","signature":"sig"})");
    auto encoded = encode_thinking_block(signed_block);
    ASSERT_TRUE(encoded);
    // base64url of {"type":"thinking","thinking":"hm","signature":"sig"} without padding.
    EXPECT_EQ(*encoded,
              "relaymux-anthropic-thinking-v1:eyJ0eXBlIjoidGhpbmtpbmciLCJ0aGlua2luZyI6ImhtIiwic2lnbmF0dXJlIjoic2lnIn0");
    auto decoded = decode_thinking_block(*encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(json::write_compact(*decoded), json::write_compact(signed_block));

    for (const char* rejected : {R"({"type":"thinking","thinking":"x","signature":""})", R"({"type":"thinking"})",
                                 R"({"type":"redacted_thinking","data":""})", R"({"type":"text","signature":"s"})",
                                 R"({"type":"thinking","signature":5})", R"("thinking")"})
        EXPECT_FALSE(encode_thinking_block(parse_or_die(rejected))) << rejected;
    EXPECT_TRUE(encode_thinking_block(parse_or_die(R"({"type":"redacted_thinking","data":"d"})")));

    for (std::string_view bad : {"relaymux-anthropic-thinking-v1:eyJ0eXBlIjoidGhpbmtpbmciLCJ0aGlua2luZyI6ImhtIiwic2lnbmF0dXJlIjoic2lnIn0=",
                                 "relaymux-anthropic-thinking-v1:", "relaymux-anthropic-thinking-v1:!!!!",
                                 "relaymux-anthropic-thinking-v2:eyJ9", "relaymux-anthropic-thinking-v1:bm90IGpzb24"})
        EXPECT_FALSE(decode_thinking_block(bad)) << bad;
}

// fix_read_tool_input drops "pages" only for the exact, case-sensitive name Read, an object input
// and an empty-string value. A page range, null, a lowercase name or an array input is returned
// unchanged. Removing the member moves limit into its slot, ahead of file_path.
TEST(ThinkingBlock, ReadToolDropsEmptyPages) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"Read", R"({"pages":"","file_path":"a","limit":3})", R"({"limit":3,"file_path":"a"})"},
        {"read", R"({"pages":"","file_path":"a"})", R"({"pages":"","file_path":"a"})"},
        {"Read", R"({"pages":"1-2","file_path":"a"})", R"({"pages":"1-2","file_path":"a"})"},
        {"Read", R"({"pages":null})", R"({"pages":null})"},
        {"Read", R"(["pages"])", R"(["pages"])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::write_compact(fix_read_tool_input(c.name, parse_or_die(c.in))), c.out) << c.name << c.in;
}

}  // namespace
}  // namespace vorn::bridge
