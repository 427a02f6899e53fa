// Ed25519 (with SHA-512) and BLAKE2b from the vendored Monocypher: Windows
// has no libsodium here, and its own CNG offers neither.
#include "util/signature.hpp"

extern "C" {
#include "monocypher/monocypher-ed25519.h"
#include "monocypher/monocypher.h"
}

namespace vorn::signature {

// Monocypher needs no runtime setup, so it is always ready.
bool ready() { return true; }

struct Blake2b512::State {
    crypto_blake2b_ctx context;
};

// The context is set for a 64-byte digest, making this BLAKE2b-512; finish writes all 64 bytes.
Blake2b512::Blake2b512() : state_(std::make_unique<State>()) { crypto_blake2b_init(&state_->context, 64); }
Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::string_view data) {
    crypto_blake2b_update(&state_->context, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

std::array<std::uint8_t, 64> Blake2b512::finish() {
    std::array<std::uint8_t, 64> hash{};
    crypto_blake2b_final(&state_->context, hash.data());
    return hash;
}

// One-shot form; it gives the same digest as update followed by finish over the same bytes.
std::array<std::uint8_t, 64> blake2b_512(std::string_view data) {
    std::array<std::uint8_t, 64> hash{};
    crypto_blake2b(hash.data(), hash.size(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    return hash;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& public_key) {
    // crypto_ed25519_check returns 0 only for a valid signature over the message under the key.
    return crypto_ed25519_check(signature.data(), public_key.data(),
                                reinterpret_cast<const std::uint8_t*>(message.data()), message.size()) == 0;
}

}  // namespace vorn::signature
