/*
 * Keeps secrets as generic entries of the Windows Credential Manager, one per name. get, set and
 * remove all build the entry's target through target_name, so the three agree on which entry a
 * name means. Any failure other than a missing entry becomes an io error carrying describe_error's
 * text for the system code.
 */
#include "windows/credential_secret_store.hpp"

#include "windows/wide_text.hpp"

#include <windows.h>
#include <wincred.h>

namespace vorn::platform::win {

namespace {

Unexpected<AppError> credential_failure(DWORD code) {
    return fail("io", "访问系统钥匙串失败：" + describe_error(code));
}

}  // namespace

// Name "token" with service "app" gives target "token.app".
std::string CredentialSecretStore::target_name(std::string_view name) const {
    return std::string(name) + "." + service_name_;
}

Result<std::optional<std::string>> CredentialSecretStore::get(std::string_view name) const {
    const std::wstring target = widen(target_name(name));
    PCREDENTIALW credential = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        const DWORD code = ::GetLastError();
        // A missing entry is not a failure: it gives an empty optional.
        if (code == ERROR_NOT_FOUND) return std::optional<std::string>{};
        return credential_failure(code);
    }
    // The secret is kept as the value's UTF-8 bytes.
    std::string value(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    ::SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    ::CredFree(credential);
    return std::optional<std::string>(std::move(value));
}

// The system takes 5 × 512 bytes per generic credential; mingw-w64's headers
// still carry the old 512-byte CRED_MAX_CREDENTIAL_BLOB_SIZE.
constexpr std::size_t kMaxSecretBytes = 5 * 512;

Result<> CredentialSecretStore::set(std::string_view name, std::string_view value) const {
    // Values over 2560 bytes are refused before any system call, reported as an invalid parameter.
    if (value.size() > kMaxSecretBytes) return credential_failure(ERROR_INVALID_PARAMETER);
    std::wstring target = widen(target_name(name));
    std::wstring user = widen(name);
    // A local copy, so the secret can be wiped after the write whatever its result; the error code
    // is read before the wipe.
    std::string blob(value);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const BOOL written = ::CredWriteW(&credential, 0);
    const DWORD code = written ? ERROR_SUCCESS : ::GetLastError();
    ::SecureZeroMemory(blob.data(), blob.size());
    if (!written) return credential_failure(code);
    return {};
}

Result<> CredentialSecretStore::remove(std::string_view name) const {
    const std::wstring target = widen(target_name(name));
    if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD code = ::GetLastError();
        // Removing an entry that does not exist succeeds, so remove can be repeated.
        if (code == ERROR_NOT_FOUND) return {};
        return credential_failure(code);
    }
    return {};
}

}  // namespace vorn::platform::win
