#pragma once
// The user's API keys: listing, the remembered key, reuse checks, the rename
// of an adopted key and revealing a key's full text.
#include "service/app_error.hpp"
#include "service/secret_store.hpp"
#include "vorn_api/token.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::service {
struct Service;
}

namespace vorn::api {

inline constexpr int kTokenPageSize = 100;
inline constexpr int kMaxTokenPages = 10;

// One page's "items" and "total"; an error when "items" is there but unusable
// or a token does not decode.
struct TokenPage {
    std::vector<Token> items;
    std::int64_t total = 0;
};
Result<TokenPage> read_token_page(const json::value& data);

Result<std::vector<Token>> list_tokens(service::Service& service, const service::Session& session);

std::optional<service::CachedKey> parse_cached_key(const std::optional<std::string>& stored);

// `now` in Unix seconds.
bool is_token_usable(const Token* token, std::string_view group, std::int64_t now);

// The PUT body that gives `token` the client token name, members in the
// order the service expects.
json::object client_token_rename_body(const Token& token);
// Best effort: sends the rename only for an unrestricted, unlimited token
// that counts as the client's but lacks the name; reports nothing.
void rename_client_token(service::Service& service, const service::Session& session, const Token& token);

// The key text of a reveal reply with the API-key prefix in front.
Result<std::string> read_revealed_key(const json::value& data);
Result<std::string> reveal_token_key(service::Service& service, const service::Session& session,
                                     std::int64_t token_id);

}  // namespace vorn::api
