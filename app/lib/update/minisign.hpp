#pragma once
// Verification of minisign signatures (Ed25519, the file itself for "Ed" or
// its BLAKE2b-512 hash for "ED") with the trusted comment that states the
// version a release was signed for.
#include "util/expected.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::update {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The key as the configuration carries it: base64 of the two-line public-key
// file; the bare key line (base64 of "Ed", id and key) is accepted as well.
Expected<MinisignKey, std::string> parse_minisign_key(std::string_view text);

// A signature file's text, or base64 of that text (as update manifests carry it).
Expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// The value of the "version:" field of a trusted comment (fields separated by
// tabs or blanks); empty when there is none.
std::string signed_version(std::string_view trusted_comment);

// Checks the signature of `data` and of its trusted comment with `key`, and
// that the comment states exactly `expected_version`. The error names what failed.
Expected<void, std::string> verify_release(const MinisignKey& key, const MinisignSignature& signature,
                                           std::string_view data, std::string_view expected_version);

// The same for the content of a file, read piece by piece: for "ED" it is
// hashed as it is read and never held whole; an "Ed" signature covers the
// bytes themselves, so such a file is read whole, up to `max_whole_bytes`.
Expected<void, std::string> verify_release_file(const MinisignKey& key, const MinisignSignature& signature,
                                                const std::filesystem::path& file, std::string_view expected_version,
                                                std::uint64_t max_whole_bytes);

}  // namespace vorn::update
