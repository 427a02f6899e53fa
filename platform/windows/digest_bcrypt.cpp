// SHA-256 and random bytes from the system's BCrypt, in place of OpenSSL.
#include "util/encoding.hpp"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <climits>

namespace vorn::encoding {
namespace {

// NTSTATUS success and informational codes are non-negative while warnings and errors have the
// high bit set, so a signed test against zero tells them apart.
bool succeeded(NTSTATUS status) { return status >= 0; }

// mingw-w64 lacks BCRYPT_SHA256_ALG_HANDLE: the provider is opened once and
// shared (BCrypt allows that across threads), never closed.
BCRYPT_ALG_HANDLE sha256_provider() {
    // A function-local static is initialised once even under concurrent first calls; a failed open
    // stays null for the whole process, so every later hash fails instead of retrying.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!succeeded(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
        return h;
    }();
    return provider;
}

}  // namespace

// ok falls to false at the first failing BCrypt call and stays there; update and finish test it
// before touching the hash handle.
struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
    State() {
        const BCRYPT_ALG_HANDLE provider = sha256_provider();
        ok = provider && succeeded(::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0));
    }
    ~State() {
        if (hash) ::BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

bool Sha256::update(std::string_view bytes) {
    while (state_->ok && !bytes.empty()) {
        // BCryptHashData takes a 32-bit ULONG length, so larger input goes in ULONG_MAX-byte
        // pieces: a 5 GiB view is fed as 4294967295 bytes, then the remaining 1073741825.
        const ULONG piece = bytes.size() > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(bytes.size());
        // The cast only matches the API's non-const parameter type.
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        state_->ok = succeeded(::BCryptHashData(state_->hash, data, piece, 0));
        bytes.remove_prefix(piece);
    }
    return state_->ok;
}

std::optional<std::string> Sha256::finish() {
    std::string digest(32, '\0');
    const bool ok =
        state_->ok && succeeded(::BCryptFinishHash(state_->hash, reinterpret_cast<PUCHAR>(digest.data()), 32, 0));
    // Finishing spends the state whether or not it succeeded, so a second finish or a later update
    // reports failure.
    state_->ok = false;
    if (!ok) return std::nullopt;
    return digest;
}

bool random_bytes(char* out, std::size_t size) {
    while (size > 0) {
        // Same 32-bit chunking as update; a size of zero returns true without calling BCrypt.
        const ULONG piece = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
        if (!succeeded(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out), piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        out += piece;
        size -= piece;
    }
    return true;
}

}  // namespace vorn::encoding
