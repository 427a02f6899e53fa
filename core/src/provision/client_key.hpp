#pragma once
// The API key that Codex and Claude Code use: the one handed out before for the
// same service, user and group when it still works, else an earlier client
// token adopted, else a new token created on the web service.
#include "vorn_api/client_token.hpp"
#include "service/app_error.hpp"
#include "service/secret_store.hpp"
#include "util/json.hpp"
#include "vorn_api/key_probe.hpp"
#include "vorn_api/token.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::service {
struct Service;
struct Session;
}  // namespace vorn::service

namespace vorn::provision {

struct ProvisionedKey {
    std::optional<std::int64_t> token_id;  // none only for a reused key kept without one
    std::string key;
    bool created = false;
    std::optional<api::KeyProbe> probe;  // set when this call already probed the key
};

// The POST body that creates the client's token for a group.
json::object client_token_body(std::string_view group);

// The best client token of the group among the listed ones, or none; `now` in Unix seconds.
std::optional<api::Token> pick_client_token(const std::vector<api::Token>& tokens, std::string_view group,
                                            std::int64_t now);

Result<ProvisionedKey> ensure_client_key(service::Service& service, const service::Session& session,
                                         std::string_view group);

// Probes up to three times while the key is reported invalid (waiting 600 ms,
// then 1200 ms on the service's clock): a key the web service just made may
// take a moment to work.
Result<api::KeyProbe> validate_key_with_retry(service::Service& service, std::string_view key);

// Drops the kept key of (origin, user, group) when it belongs to `token_id`.
Result<> forget_cached_key(const service::SecretStore& store, std::string_view origin, std::int64_t user_id,
                           std::string_view group, std::int64_t token_id);

}  // namespace vorn::provision
