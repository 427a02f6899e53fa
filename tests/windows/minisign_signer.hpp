#pragma once
// Keys and signatures in minisign's file formats, made with the vendored
// Monocypher: the Windows test programs run under Wine, where the minisign
// program (a Linux one) cannot be started. That these files are minisign's
// own is pinned by test_windows, which verifies the program's real output.
#include "util/encoding.hpp"

extern "C" {
#include "monocypher/monocypher-ed25519.h"
#include "monocypher/monocypher.h"
}

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::testing {

class MinisignSigner {
public:
    MinisignSigner() {
        std::array<std::uint8_t, 32> seed{};
        if (!encoding::random_bytes(reinterpret_cast<char*>(seed.data()), seed.size()) ||
            !encoding::random_bytes(key_id_.data(), key_id_.size())) {
            ADD_FAILURE() << "no random bytes for a key";
        }
        crypto_ed25519_key_pair(secret_.data(), public_.data(), seed.data());
    }

    // The public key as the application configuration carries it.
    std::string config_pubkey() const {
        const std::string text = "untrusted comment: minisign public key\n" +
                                 encoding::base64_encode("Ed" + id() + bytes(public_)) + "\n";
        return encoding::base64_encode(text);
    }

    // The signature file's text for `data` with this trusted comment; `legacy`
    // signs the data itself ("Ed") instead of its BLAKE2b-512 hash ("ED").
    std::string sign(const std::string& data, const std::string& trusted_comment, bool legacy = false) const {
        std::string signed_part = data;
        if (!legacy) {
            std::array<std::uint8_t, 64> hash{};
            crypto_blake2b(hash.data(), hash.size(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
            signed_part = bytes(hash);
        }
        const std::string signature = ed25519(signed_part);
        return "untrusted comment: signature from minisign secret key\n" +
               encoding::base64_encode((legacy ? "Ed" : "ED") + id() + signature) + "\ntrusted comment: " +
               trusted_comment + "\n" + encoding::base64_encode(ed25519(signature + trusted_comment)) + "\n";
    }

private:
    template <std::size_t N>
    static std::string bytes(const std::array<std::uint8_t, N>& a) {
        return std::string(reinterpret_cast<const char*>(a.data()), N);
    }
    std::string id() const { return std::string(key_id_.data(), key_id_.size()); }
    std::string ed25519(std::string_view message) const {
        std::array<std::uint8_t, 64> signature{};
        crypto_ed25519_sign(signature.data(), secret_.data(), reinterpret_cast<const std::uint8_t*>(message.data()),
                            message.size());
        return bytes(signature);
    }

    std::array<std::uint8_t, 64> secret_{};
    std::array<std::uint8_t, 32> public_{};
    std::array<char, 8> key_id_{};
};

}  // namespace vorn::testing
