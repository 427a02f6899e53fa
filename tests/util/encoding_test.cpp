/*
 * Tests SHA-256 against fixed digests, both in a single call and fed in pieces to a Sha256 object,
 * and tests the random hex and byte generators. The piecewise path calls update for each chunk and
 * then finish once; a second finish gives an empty result.
 */
#include "util/encoding.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace vorn::encoding;

TEST(Sha256, KnownDigestsWholeAndInPieces) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size();
        Sha256 pieces;
        // The chunks are 4099 bytes, not a multiple of the 64-byte block, so pieces end mid-block.
        // The million-byte input goes in as 243 full chunks and a last one of 3,943 bytes, and the
        // empty input never calls update.
        for (std::size_t at = 0; at < c.input.size(); at += 4099) {
            ASSERT_TRUE(pieces.update(std::string_view(c.input).substr(at, 4099)));
        }
        auto digest = pieces.finish();
        ASSERT_TRUE(digest);
        EXPECT_EQ(hex(*digest), c.digest);
        EXPECT_FALSE(pieces.finish()) << "a finished hasher gives nothing more";
    }
}

TEST(RandomHex, GivesTheDigitsAskedForAndNeverRepeats) {
    std::set<std::string> seen;
    for (std::size_t digits : {1u, 31u, 32u, 64u}) {
        const std::string text = random_hex(digits);
        ASSERT_EQ(text.size(), digits);
        EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
        // A one-digit text has only 16 values and can repeat by chance, so only the 32- and
        // 64-digit texts are held to never repeating.
        if (digits >= 32) {
            EXPECT_TRUE(seen.insert(text).second);
        }
    }
    std::string big(100'000, '\0');
    ASSERT_TRUE(random_bytes(big.data(), big.size()));
    // If random_bytes wrote nothing, all 100,000 zero bytes would remain; a single nonzero byte is
    // enough to pass.
    EXPECT_NE(big.find_first_not_of('\0'), std::string::npos);
}
