#pragma once
// Secrets that outlive a run (the login session and the API key made for
// Codex and Claude Code), never written into state.json.
#include "service/app_error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::service {

// Shared by several threads; implementations take no lock of their own.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // None when there is no such entry.
    virtual Result<std::optional<std::string>> get(std::string_view name) const = 0;
    // Creates or replaces the entry.
    virtual Result<> set(std::string_view name, std::string_view value) const = 0;
    // Removing a missing entry succeeds.
    virtual Result<> remove(std::string_view name) const = 0;
};

// The login credential of the web service.
struct Session {
    std::string cookie;
    std::int64_t user_id = 0;
    bool operator==(const Session&) const = default;
};

// An API key kept for reuse.
struct CachedKey {
    std::optional<std::int64_t> token_id;
    std::string key;
    bool operator==(const CachedKey&) const = default;
};

// "session|" + origin
std::string session_entry_name(std::string_view origin);
// "key|" + origin + "|" + user id + "|" + group
std::string cached_key_entry_name(std::string_view origin, std::int64_t user_id, std::string_view group);

// Compact JSON: {"cookie":..,"user_id":..} and {"token_id":..,"key":..}.
std::string serialize_session(const Session& session);
std::string serialize_cached_key(const CachedKey& key);
// Unknown members are ignored; a missing required member or a wrong type is
// an error (code "invalid_input").
Result<Session> deserialize_session(std::string_view text);
Result<CachedKey> deserialize_cached_key(std::string_view text);

// One file per entry in a folder (sandbox mode): the lowercase hex SHA-256 of
// the entry name followed by ".secret", holding exactly the value's bytes.
// The folder is created private to the user (0700) and each file 0600.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    Result<std::optional<std::string>> get(std::string_view name) const override;
    Result<> set(std::string_view name, std::string_view value) const override;
    Result<> remove(std::string_view name) const override;

    std::filesystem::path file_for(std::string_view name) const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

}  // namespace vorn::service
