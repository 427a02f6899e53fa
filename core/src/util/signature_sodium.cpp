/*
 * The libsodium forms of the checks: ready runs sodium_init once for the process, and the hasher
 * keeps an unkeyed 64-byte BLAKE2b state from construction through its update calls to finish,
 * which writes the digest.
 */
#include "util/signature.hpp"

#include <sodium.h>

namespace vorn::signature {

bool ready() {
    // sodium_init gives 1 when already initialised and -1 only on failure, so both 0 and 1 count
    // as ready.
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

struct Blake2b512::State {
    crypto_generichash_state hash;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
    crypto_generichash_init(&state_->hash, nullptr, 0, 64);
}
Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::string_view data) {
    crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::array<std::uint8_t, 64> Blake2b512::finish() {
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash_final(&state_->hash, hash.data(), hash.size());
    return hash;
}

std::array<std::uint8_t, 64> blake2b_512(std::string_view data) {
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    return hash;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& public_key) {
    // Any nonzero result, a bad signature included, is false.
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), public_key.data()) == 0;
}

}  // namespace vorn::signature
