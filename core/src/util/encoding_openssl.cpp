// SHA-256 and random bytes on OpenSSL (the Linux build; Windows uses BCrypt).
#include "util/encoding.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace vorn::encoding {

// One-shot digest through OpenSSL's SHA256, always returned as the full 32 bytes.
std::string sha256_raw(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// All (digits+1)/2 bytes come from one RAND_bytes call, then are hexed and trimmed to the
// requested digit count. A failed call yields an empty string.
std::string random_hex(std::size_t digits) {
    std::string raw((digits + 1) / 2, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1) return {};
    return hex(raw).substr(0, digits);
}

// Starts with no context. The Sha256 constructor creates and initialises it, and sets ok only when
// both steps succeed.
struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    bool ok = false;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

bool Sha256::update(std::string_view bytes) {
    if (state_->ok && !bytes.empty()) state_->ok = EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) == 1;
    return state_->ok;
}

// A failed final step returns before ok is touched. A successful one clears ok, so the hasher
// cannot be finished twice. The length OpenSSL reports is returned as is.
std::optional<std::string> Sha256::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!state_->ok || EVP_DigestFinal_ex(state_->ctx, digest, &length) != 1) return std::nullopt;
    state_->ok = false;
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace vorn::encoding
