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
std::string sha256_raw(std::string_view bytes);  // 32 bytes

// SHA-256 fed in pieces (a large file). The system's own hasher: OpenSSL on
// Linux (digest_openssl.cpp), BCrypt on Windows.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    bool update(std::string_view bytes);  // false once the hasher has failed
    // The 32 bytes; nothing when the hasher failed. Ends this hasher.
    std::optional<std::string> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Fills `out` from the system's cryptographic random source; false when it fails.
bool random_bytes(char* out, std::size_t size);
std::string hex(std::string_view bytes);

// Cryptographically random bytes as lowercase hex; empty when the random
// source fails (callers treat that as an error).
std::string random_hex(std::size_t digits);

}  // namespace vorn::encoding
