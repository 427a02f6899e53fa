#pragma once
// Base64, SHA-256 and random text.
#include <cstdint>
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
std::string hex(std::string_view bytes);

// Cryptographically random bytes as lowercase hex; empty when the random
// source fails (callers treat that as an error).
std::string random_hex(std::size_t digits);

}  // namespace vorn::encoding
