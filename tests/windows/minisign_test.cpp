// minisign verification on the vendored Monocypher, against keys and
// signatures the minisign program made for this run (make-fixtures).
#include "update/minisign.hpp"
#include "util/encoding.hpp"

#include "windows/fixtures.hpp"

#include <gtest/gtest.h>

using namespace vorn::update;
using vorn::testing::fixture_text;

// Each case reads a .minisig fixture, base64-encodes its text, parses it and verifies it against
// the package for version "0.8.0". The second test passes raw file text to the same parsers.
TEST(Minisign, VerifiesTheCliSignaturesAndRefusesEveryMismatch) {
    auto key = parse_minisign_key(vorn::encoding::base64_encode(fixture_text("minisign/key.pub")));
    ASSERT_TRUE(key) << key.error();
    const std::string package = fixture_text("minisign/package");
    std::string tampered = package;
    // Flipping the low bit of the middle byte changes the content but keeps the size.
    tampered[tampered.size() / 2] ^= 1;
    struct Case {
        const char* name;
        const char* signature;
        const std::string& data;
        // nullptr means the signature must be accepted. Any other value is the exact error
        // verify_release must return.
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"hashed", "hashed", package, nullptr},
        {"legacy", "legacy", package, nullptr},
        {"foreign key", "foreign", package, "signed with another key"},
        {"tampered file, hashed", "hashed", tampered, "signature does not match the package"},
        {"tampered file, legacy", "legacy", tampered, "signature does not match the package"},
        {"other version", "wrong_version", package, "signature is for version 0.9.0, not 0.8.0"},
        {"no version", "no_version", package, "signature does not state its version"},
    };
    for (const auto& c : cases) {
        const std::string text = fixture_text(std::string("minisign/") + c.signature + ".minisig");
        auto signature = parse_minisign_signature(vorn::encoding::base64_encode(text));
        // ASSERT ends the whole test at the first fixture that fails to parse, so later cases do
        // not run.
        ASSERT_TRUE(signature) << c.name << ": " << signature.error();
        // c.signature names the fixture. Only "legacy" is expected to sign the data itself rather
        // than its hash.
        EXPECT_EQ(signature->prehashed, std::string_view(c.signature) != "legacy") << c.name;
        auto verified = verify_release(*key, *signature, c.data, "0.8.0");
        if (!c.error) {
            EXPECT_TRUE(verified) << c.name << ": " << verified.error();
        } else {
            ASSERT_FALSE(verified) << c.name;
            EXPECT_EQ(verified.error(), c.error) << c.name;
        }
    }
}

TEST(Minisign, AnAlteredTrustedCommentOrForeignKeyIdIsRefused) {
    auto key = parse_minisign_key(fixture_text("minisign/key.pub"));
    ASSERT_TRUE(key) << key.error();
    const std::string package = fixture_text("minisign/package");
    auto signature = parse_minisign_signature(fixture_text("minisign/hashed.minisig"));
    ASSERT_TRUE(signature) << signature.error();

    auto altered = *signature;
    // The version in the comment matches the one verify_release is asked for. Only the
    // trusted-comment signature check can therefore fail.
    altered.trusted_comment = "timestamp:1\tfile:vorn\tversion:0.8.1";
    auto refused = verify_release(*key, altered, package, "0.8.1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "trusted comment signature does not match");

    // The other key's id put on this signature: the id matches, the key does not.
    auto other = parse_minisign_key(fixture_text("minisign/other.pub"));
    ASSERT_TRUE(other) << other.error();
    auto relabelled = *signature;
    // Copying the other key's id makes the key-id check pass. The failure must then come from the
    // signature over the package.
    relabelled.key_id = other->key_id;
    auto mismatch = verify_release(*other, relabelled, package, "0.8.0");
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "signature does not match the package");
}
