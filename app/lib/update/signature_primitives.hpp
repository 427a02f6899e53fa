#pragma once
// The two primitives minisign verification needs.
//
// Platform seam: libsodium on Linux (update/signature_primitives_sodium.cpp),
// a vendored Ed25519 + BLAKE2b library on Windows (platform/windows).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorn::update::signing {

// False when the library behind them cannot be set up.
bool primitives_ready();

// Unkeyed BLAKE2b with a 64-byte digest over data given in pieces
// (minisign's prehashed form, "ED").
class Blake2b512 {
public:
    Blake2b512();
    ~Blake2b512();
    Blake2b512(const Blake2b512&) = delete;
    Blake2b512& operator=(const Blake2b512&) = delete;
    void update(std::string_view bytes);
    std::string finish();  // the 64-byte digest; call once

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A detached Ed25519 signature check.
bool ed25519_verify(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                    const std::array<std::uint8_t, 32>& public_key);

}  // namespace vorn::update::signing
