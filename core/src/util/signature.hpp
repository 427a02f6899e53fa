#pragma once
// Ed25519 signature checks and BLAKE2b-512, as release signatures use them.
// The system's own library: libsodium on Linux (signature_sodium.cpp), the
// vendored Monocypher on Windows.
#include <array>
#include <cstdint>
#include <string_view>

namespace vorn::signature {

// False when the library could not be initialised (nothing can be checked).
bool ready();

std::array<std::uint8_t, 64> blake2b_512(std::string_view data);

// True when `signature` is `public_key`'s signature of `message`.
bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& public_key);

}  // namespace vorn::signature
