// Ed25519 (with SHA-512) and BLAKE2b from the vendored Monocypher: Windows
// has no libsodium here, and its own CNG offers neither.
#include "util/signature.hpp"

extern "C" {
#include "monocypher/monocypher-ed25519.h"
#include "monocypher/monocypher.h"
}

namespace vorn::signature {

bool ready() { return true; }

std::array<std::uint8_t, 64> blake2b_512(std::string_view data) {
    std::array<std::uint8_t, 64> hash{};
    crypto_blake2b(hash.data(), hash.size(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    return hash;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& public_key) {
    return crypto_ed25519_check(signature.data(), public_key.data(),
                                reinterpret_cast<const std::uint8_t*>(message.data()), message.size()) == 0;
}

}  // namespace vorn::signature
