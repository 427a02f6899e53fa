/*
 * Works the web service's token endpoints. list_tokens pages through the list and decodes each
 * page with read_token_page; is_token_usable and rename_client_token judge and adjust a listed
 * token; reveal_token_key fetches one key and normalizes it with read_revealed_key. Each request
 * is built from the caller's session and sent through service.api_client, and any failed step
 * becomes the call's error, except in the rename, which drops it.
 */
#include "vorn_api/tokens.hpp"

#include "vorn_api/client_token.hpp"
#include "service/service.hpp"
#include "util/utf8.hpp"
#include "vorn_api/record_fields.hpp"
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"

namespace vorn::api {

Result<TokenPage> read_token_page(const json::value& data) {
    TokenPage page;
    // A reply that is not an object is an empty page with total 0, not an error.
    if (!data.is_object()) return page;
    const auto& o = data.get_object();
    if (const auto* items = json::find(o, "items")) {
        // A single undecodable token fails the whole page, and so the whole listing.
        if (!items->is_array()) return fail("server", kUnexpectedData);
        for (const auto& item : items->get_array()) {
            auto token = decode_token(item);
            if (!token) return fail("server", kUnexpectedData);
            page.items.push_back(std::move(*token));
        }
    }
    // A missing or non-integer total reads as 0.
    if (const auto* total = json::find(o, "total")) page.total = strict_int64(*total).value_or(0);
    return page;
}

Result<std::vector<Token>> list_tokens(service::Service& service, const service::Session& session) {
    std::vector<Token> tokens;
    // Pages are 1-based; at most kMaxTokenPages requests of kTokenPageSize each, so at most 1000
    // tokens are gathered.
    for (int page_number = 1; page_number <= kMaxTokenPages; ++page_number) {
        auto request = build_authed_request(
            service, "GET", "/api/token/?p=" + std::to_string(page_number) + "&size=" + std::to_string(kTokenPageSize),
            session);
        if (!request) return fail(std::move(request).error());
        auto reply = send_api_request(*service.api_client, *request);
        if (!reply) return fail(std::move(reply).error());
        auto page = read_token_page(reply->data);
        if (!page) return fail(std::move(page).error());
        const std::size_t page_size = page->items.size();
        for (auto& t : page->items) tokens.push_back(std::move(t));
        const bool full_page = page_size >= std::size_t(kTokenPageSize);
        // Stops on a short page or once the gathered count reaches the reported total. With total
        // 0 the second test always holds, so the first page is the last. Example: total 250 gives
        // pages of 100, 100 and 50, and the loop stops after the third.
        if (!full_page || std::int64_t(tokens.size()) >= page->total) break;
    }
    return tokens;
}

std::optional<service::CachedKey> parse_cached_key(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    auto key = service::deserialize_cached_key(*stored);
    if (!key) return std::nullopt;
    return std::move(*key);
}

bool is_token_usable(const Token* token, std::string_view group, std::int64_t now) {
    if (!token) return false;
    if (token->group != group) return false;
    if (token->status != 1) return false;
    // -1 means no expiry; a token whose expiry equals `now` already counts as expired.
    if (token->expired_time != -1 && token->expired_time <= now) return false;
    // A limited token needs a positive remaining quota; unlimited tokens skip this test.
    if (!token->unlimited_quota && token->remain_quota <= 0) return false;
    return !provision::token_is_restricted(*token);
}

json::object client_token_rename_body(const Token& token) {
    json::object body;
    body["id"] = token.id;
    body["name"] = provision::kClientTokenName;
    body["expired_time"] = token.expired_time;
    body["remain_quota"] = token.remain_quota;
    body["unlimited_quota"] = token.unlimited_quota;
    body["model_limits_enabled"] = token.model_limits_enabled;
    body["model_limits"] = token.model_limits;
    body["allow_ips"] = token.allow_ips;
    body["group"] = token.group;
    body["cross_group_retry"] = token.cross_group_retry;
    return body;
}

void rename_client_token(service::Service& service, const service::Session& session, const Token& token) {
    if (token.name == provision::kClientTokenName) return;
    if (!provision::is_client_token_name(token.name, token.group)) return;
    if (!token.unlimited_quota) return;
    if (provision::token_is_restricted(token)) return;
    auto request = build_authed_request(service, "PUT", "/api/token/", session);
    if (!request) return;
    set_json_body(*request, client_token_rename_body(token));
    (void)send_api_request(*service.api_client, *request);  // best effort: the key works under any name
}

Result<std::string> read_revealed_key(const json::value& data) {
    std::string_view text;
    // A missing or non-string "key" leaves the text empty, which the blank check then reports.
    if (auto key = json::string_at(data, "key")) text = *key;
    text = utf8::trim(text);
    if (text.empty()) return fail("server", "网站没有返回密钥，请到网站上检查这个令牌。");
    // The prefix is added only when missing: "abc" becomes "sk-abc", while "sk-abc" is returned as
    // is.
    if (text.substr(0, kApiKeyPrefix.size()) == kApiKeyPrefix) return std::string(text);
    return std::string(kApiKeyPrefix) + std::string(text);
}

Result<std::string> reveal_token_key(service::Service& service, const service::Session& session,
                                     std::int64_t token_id) {
    auto request = build_authed_request(service, "POST", "/api/token/" + std::to_string(token_id) + "/key", session);
    if (!request) return fail(std::move(request).error());
    auto reply = send_api_request(*service.api_client, *request);
    if (!reply) return fail(std::move(reply).error());
    return read_revealed_key(reply->data);
}

}  // namespace vorn::api
