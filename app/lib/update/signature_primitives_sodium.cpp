// minisign's primitives on libsodium (the Linux build).
#include "update/signature_primitives.hpp"

#include <sodium.h>

namespace vorn::update::signing {

bool primitives_ready() {
    // The function-local static runs sodium_init once; it returns 0 on first success and 1 when
    // already done, so >= 0 accepts both.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

struct Blake2b512::State {
    crypto_generichash_state hash;
};

Blake2b512::Blake2b512() : state_(std::make_unique<State>()) {
    // No key and a 64-byte output (crypto_generichash_BYTES_MAX) give the unkeyed BLAKE2b-512 that
    // "ED" signatures use.
    crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::string_view bytes) {
    crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Blake2b512::finish() {
    std::string digest(crypto_generichash_BYTES_MAX, '\0');
    // The digest buffer is sized to the full 64 bytes before the state writes into it.
    crypto_generichash_final(&state_->hash, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
    return digest;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& public_key) {
    // libsodium returns 0 only for a valid signature.
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), public_key.data()) == 0;
}

}  // namespace vorn::update::signing
