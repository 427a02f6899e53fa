/*
 * Gets the API key that Codex and Claude Code use for one service origin, user and group, keeping
 * it in the secret store under an entry named from those three. ensure_client_key lists the user's
 * tokens and first tries the kept key. If the kept key is dead, it removes the entry, then adopts
 * the best existing client token or creates one and lists again, reveals the token's key and
 * stores it with its id. forget_cached_key removes the same entry only for a matching token, and
 * validate_key_with_retry probes a key, retrying while it is reported invalid.
 */
#include "provision/client_key.hpp"

#include "service/service.hpp"
#include "util/utf8.hpp"
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"
#include "vorn_api/tokens.hpp"

namespace vorn::provision {

namespace {

// Matched as a substring of the server's error message to recognize the limit on the number of
// tokens.
constexpr std::string_view kTokenLimitWord = "最大令牌数量";
constexpr std::string_view kTokenLimitAdvice = "。请在“API 密钥”页删除不再使用的密钥后重试。";
constexpr std::string_view kCreatedButMissing =
    "密钥已提交创建，但暂未在网站查询到。请稍后重试，或在“API 密钥”页查看。";

const api::Token* find_token(const std::vector<api::Token>& tokens, std::int64_t id) {
    for (const auto& t : tokens)
        if (t.id == id) return &t;
    return nullptr;
}

// Strips every trailing full-width or ASCII full stop, so "x。." becomes "x" and the appended
// advice, which starts with its own stop, is not doubled.
std::string without_final_stops(std::string message) {
    for (;;) {
        if (message.ends_with("。")) {
            message.resize(message.size() - std::string_view("。").size());
        } else if (message.ends_with(".")) {
            message.pop_back();
        } else {
            return message;
        }
    }
}

// Success returns nothing, so the caller must list the tokens again to learn the new id. A
// token-limit error becomes a "server" error with advice appended; any other error passes through
// unchanged.
Result<> create_client_token(service::Service& service, const service::Session& session, std::string_view group) {
    auto request = api::build_authed_request(service, "POST", "/api/token/", session);
    if (!request) return fail(request.error());
    api::set_json_body(*request, client_token_body(group));
    auto sent = api::send_api_request(*service.api_client, *request);
    if (sent) return {};
    AppError error = std::move(sent).error();
    if (error.message.find(kTokenLimitWord) != std::string::npos)
        return fail("server", without_final_stops(std::move(error.message)) + std::string(kTokenLimitAdvice));
    return fail(std::move(error));
}

}  // namespace

json::object client_token_body(std::string_view group) {
    json::object body;
    body["name"] = kClientTokenName;
    body["unlimited_quota"] = true;
    body["remain_quota"] = 0;
    body["expired_time"] = -1;
    body["group"] = group;
    body["model_limits_enabled"] = false;
    body["model_limits"] = "";
    body["allow_ips"] = "";
    body["cross_group_retry"] = false;
    return body;
}

// Only usable tokens whose name passes is_client_token_name for the group are considered. A token
// named exactly kClientTokenName beats any other name; between two of the same kind the larger id
// wins. Example: (3, fixed name), (9, other name), (5, fixed name) picks 5.
std::optional<api::Token> pick_client_token(const std::vector<api::Token>& tokens, std::string_view group,
                                            std::int64_t now) {
    const api::Token* best = nullptr;
    for (const auto& t : tokens) {
        if (!api::is_token_usable(&t, group, now) || !is_client_token_name(t.name, group)) continue;
        if (best) {
            const bool fixed = t.name == kClientTokenName;
            const bool best_fixed = best->name == kClientTokenName;
            // When exactly one of the two has the fixed name, skip t if it is the one without it;
            // otherwise skip t when its id is smaller, so an equal id replaces best.
            if (fixed != best_fixed ? !fixed : t.id < best->id) continue;
        }
        best = &t;
    }
    if (!best) return std::nullopt;
    return *best;
}

Result<ProvisionedKey> ensure_client_key(service::Service& service, const service::Session& session,
                                         std::string_view group) {
    const service::SecretStore& store = *service.secret_store;
    const std::string entry = service::cached_key_entry_name(service.origin, session.user_id, group);
    auto tokens = api::list_tokens(service, session);
    if (!tokens) return fail(tokens.error());
    // The clock gives milliseconds; token usability is judged in Unix seconds.
    const std::int64_t now = service.clock->now_millis() / 1000;

    auto stored = store.get(entry);
    if (!stored) return fail(stored.error());
    // A stored value that does not parse is neither used nor removed here; the store.set below
    // overwrites it.
    if (auto kept = api::parse_cached_key(*stored)) {
        const api::Token* token = nullptr;
        bool reusable = true;
        // A kept key without a token id cannot be checked against the list and goes straight to
        // the probe; with an id, the token must still be listed and usable for this group now.
        if (kept->token_id) {
            token = find_token(*tokens, *kept->token_id);
            reusable = api::is_token_usable(token, group, now);
        }
        if (reusable) {
            auto probe = api::probe_key(service, kept->key);
            if (probe) {
                // The rename's result is ignored; the returned probe spares the caller a second
                // probe.
                if (token) api::rename_client_token(service, session, *token);
                return ProvisionedKey{kept->token_id, kept->key, false, std::move(*probe)};
            }
            // Only key_invalid and key_forbidden mark the key as dead; any other probe error is
            // returned while the kept entry stays in place.
            if (probe.error().code != "key_invalid" && probe.error().code != "key_forbidden")
                return fail(probe.error());
        }
        // The dead entry is removed before adopting or creating, so a failure in a later step does
        // not leave the rejected key stored.
        if (auto removed = store.remove(entry); !removed) return fail(removed.error());
    }

    std::int64_t token_id = 0;
    bool created = false;
    if (auto adopted = pick_client_token(*tokens, group, now)) {
        api::rename_client_token(service, session, *adopted);
        token_id = adopted->id;
    } else {
        if (auto made = create_client_token(service, session, group); !made) return fail(made.error());
        auto relisted = api::list_tokens(service, session);
        if (!relisted) return fail(relisted.error());
        // The new token may not be listed yet; that case is reported with kCreatedButMissing,
        // although the token was created.
        auto found = pick_client_token(*relisted, group, now);
        if (!found) return fail("server", kCreatedButMissing);
        token_id = found->id;
        created = true;
    }

    auto key = api::reveal_token_key(service, session, token_id);
    if (!key) return fail(key.error());
    const service::CachedKey cached{token_id, *key};
    // A failure to save fails the whole call even though the token exists; the probe is left empty
    // because this path has not probed the key.
    if (auto saved = store.set(entry, service::serialize_cached_key(cached)); !saved) return fail(saved.error());
    return ProvisionedKey{token_id, std::move(*key), created, std::nullopt};
}

// Makes three probes at most: after the first and second key_invalid it waits 600 ms, then 1200
// ms, and the third result is returned as it is. Any other error, key_forbidden included, is
// returned at once.
Result<api::KeyProbe> validate_key_with_retry(service::Service& service, std::string_view key) {
    const std::int64_t waits[] = {600, 1200};
    for (std::size_t attempt = 0;; ++attempt) {
        auto probe = api::probe_key(service, key);
        if (probe || probe.error().code != "key_invalid" || attempt == std::size(waits)) return probe;
        service.clock->sleep_millis(waits[attempt]);
    }
}

Result<> forget_cached_key(const service::SecretStore& store, std::string_view origin, std::int64_t user_id,
                           std::string_view group, std::int64_t token_id) {
    const std::string entry = service::cached_key_entry_name(origin, user_id, group);
    auto stored = store.get(entry);
    if (!stored) return fail(stored.error());
    auto kept = api::parse_cached_key(*stored);
    // Nothing is removed when the entry is absent or unparseable or holds another token's key; a
    // kept key without a token id never matches.
    if (!kept || kept->token_id != token_id) return {};
    return store.remove(entry);
}

}  // namespace vorn::provision
