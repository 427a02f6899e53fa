#pragma once
// Ed25519 signature checks and BLAKE2b-512, as release signatures use them.
// The system's own library: libsodium on Linux (signature_sodium.cpp), the
// vendored Monocypher on Windows.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vorn::signature {

// False when the library could not be initialised (nothing can be checked).
bool ready();

std::array<std::uint8_t, 64> blake2b_512(std::string_view data);

// BLAKE2b-512 of data read in pieces (a large package file).
class Blake2b512 {
public:
    Blake2b512();
    ~Blake2b512();
    Blake2b512(const Blake2b512&) = delete;
    Blake2b512& operator=(const Blake2b512&) = delete;
    void update(std::string_view data);
    std::array<std::uint8_t, 64> finish();  // ends this hasher

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True when `signature` is `public_key`'s signature of `message`.
bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& public_key);

}  // namespace vorn::signature
