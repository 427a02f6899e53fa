/*
 * Exercises the small text, encoding and clock helpers: lossy UTF-8 decoding, trimming and cutting
 * by characters or bytes, strict Base64 and its URL form, a SHA-256 hex digest, random hex, and
 * the manual test clock next to the system clock. Each test calls a helper directly with fixed
 * input and compares the exact output.
 */
#include "util/clock.hpp"
#include "util/encoding.hpp"
#include "util/utf8.hpp"
#include "fakes/manual_clock.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(Utf8, LossyDecodeUsesOneReplacementPerMaximalSubpart) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},
        {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                        // truncated 3-byte sequence: one U+FFFD
        {"\xF0\x9F\x98" "x", "\xEF\xBF\xBD" "x"},            // truncated 4-byte sequence
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
    };
    // A truncated but otherwise valid start collapses into one replacement character. Bytes that
    // no valid sequence could begin with, as in the surrogate and overlong cases, are replaced one
    // by one.
    for (const auto& c : cases) EXPECT_EQ(utf8::decode_lossy(c.in), c.out);
}

TEST(Utf8, TrimAndCut) {
    EXPECT_EQ(utf8::trim("\u3000 \t a b\u00a0\n"), "a b");
    EXPECT_TRUE(utf8::is_blank("\u2003\u200a"));
    EXPECT_FALSE(utf8::is_blank("\u200b"));  // zero-width space is not white space
    EXPECT_EQ(utf8::take_chars("中文字", 2), "中文");
    // take_bytes never splits a character: each of these characters takes three bytes, so a 7-byte
    // limit keeps two (6 bytes) and a 5-byte limit keeps one.
    EXPECT_EQ(utf8::take_bytes("中文字", 7), "中文");
    EXPECT_EQ(utf8::take_bytes("中文字", 5), "中");
    EXPECT_EQ(utf8::code_point_count("a中😀"), 3u);
}

TEST(Encoding, Base64Strict) {
    EXPECT_EQ(encoding::base64_encode("hello"), "aGVsbG8=");
    EXPECT_EQ(encoding::base64_decode("aGVsbG8="), "hello");
    // Decoding is strict: missing padding, padding whose leftover bits aren't zero and an embedded
    // space all fail instead of being tolerated.
    EXPECT_FALSE(encoding::base64_decode("aGVsbG8"));
    EXPECT_FALSE(encoding::base64_decode("aGVsbG9="));  // non-zero trailing bits
    EXPECT_FALSE(encoding::base64_decode("aGVs bG8="));
    // The URL form uses - and _ in place of + and / and writes no padding.
    EXPECT_EQ(encoding::base64url_encode("\xfb\xff"), "-_8");
    EXPECT_EQ(encoding::base64url_decode("-_8"), "\xfb\xff");
}

TEST(Encoding, Sha256AndRandom) {
    EXPECT_EQ(encoding::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto r = encoding::random_hex(12);
    EXPECT_EQ(r.size(), 12u);
    EXPECT_EQ(r.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    // The clock starts at wall time 1000 and steady time 5. advance moves both by 250, giving 1250
    // and 255, and sleep_millis adds 100 to the steady time and to the slept total.
    ManualClock c(1000, 5);
    c.advance(250);
    EXPECT_EQ(c.now_millis(), 1250);
    EXPECT_EQ(c.steady_millis(), 255);
    c.sleep_millis(100);
    EXPECT_EQ(c.steady_millis(), 355);
    EXPECT_EQ(c.slept(), 100);
    // The real system clock only has to read later than a fixed past instant in milliseconds.
    EXPECT_GT(system_clock()->now_millis(), 1'700'000'000'000);
}

}  // namespace
}  // namespace vorn
