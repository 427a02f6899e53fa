// SHA-256 and random bytes from OpenSSL; Windows takes them from BCrypt instead.
#include "util/encoding.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace vorn::encoding {

// The digest context is created and initialised as soon as the state is built. If either step
// fails, ok stays false, and update and finish then report failure without touching the context.
struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

// Empty input is skipped without calling OpenSSL. After the first failure, every further call
// returns false.
bool Sha256::update(std::string_view bytes) {
    if (state_->ok && !bytes.empty()) state_->ok = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1;
    return state_->ok;
}

// Only a 32-byte digest is accepted. ok is cleared whatever the outcome, so any later update or
// finish fails.
std::optional<std::string> Sha256::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = state_->ok && EVP_DigestFinal_ex(state_->context, digest, &length) == 1 && length == 32;
    state_->ok = false;
    if (!ok) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// RAND_bytes takes an int count, so sizes above INT_MAX are filled in INT_MAX-sized pieces.
bool random_bytes(char* out, std::size_t size) {
    while (size > 0) {
        const int piece = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(out), piece) != 1) return false;
        out += piece;
        size -= static_cast<std::size_t>(piece);
    }
    return true;
}

}  // namespace vorn::encoding
