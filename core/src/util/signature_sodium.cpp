#include "util/signature.hpp"

#include <sodium.h>

namespace vorn::signature {

bool ready() {
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

std::array<std::uint8_t, 64> blake2b_512(std::string_view data) {
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    return hash;
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& public_key) {
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), public_key.data()) == 0;
}

}  // namespace vorn::signature
