#pragma once
// Base64, SHA-256 and random text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::encoding {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes, bool pad = false);
// Strict: standard alphabet, padding required, no white space.
std::optional<std::string> base64_decode(std::string_view text);
// Strict URL-safe alphabet; padding optional but must be correct when present.
std::optional<std::string> base64url_decode(std::string_view text);

std::string sha256_hex(std::string_view bytes);  // 64 lowercase hex digits
std::string hex(std::string_view bytes);

// Platform seam: sha256_raw, random_hex and Sha256 are defined on OpenSSL for
// Linux (util/encoding_openssl.cpp) and on the system's BCrypt for Windows
// (platform/windows).
std::string sha256_raw(std::string_view bytes);  // 32 bytes

// Cryptographically random bytes as lowercase hex; empty when the random
// source fails (callers treat that as an error).
std::string random_hex(std::size_t digits);

// SHA-256 of data given in pieces (a large file read in blocks).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    // False once any step failed (also when the hash could not be set up).
    bool update(std::string_view bytes);
    // The 32-byte digest; none when any step failed. Call once.
    std::optional<std::string> finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace vorn::encoding
