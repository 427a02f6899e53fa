/*
 * Checks an API key by listing models with it as a bearer token, and turns the reply into model
 * ids or a user-facing error. probe_key builds and sends the request, times it on the service's
 * steady clock and parses whatever body arrived. It then leaves the status and body to
 * read_probe_reply. forbidden and read_refusal only shape the 403 case.
 */
#include "vorn_api/key_probe.hpp"

#include "service/service.hpp"
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"

#include <algorithm>

namespace vorn::api {
namespace {

constexpr std::string_view kLowBalance = "账户余额不足，请先充值。";

struct Refusal {
    std::optional<std::string_view> code;
    std::string_view message;
};

Refusal read_refusal(const json::value& body) {
    Refusal r;
    const json::value* error = json::find(body, "error");
    // A body with no "error" object yields no code and an empty message, which forbidden maps to
    // its generic text.
    if (!error || !error->is_object()) return r;
    r.code = json::string_at(*error, "code");
    r.message = json::string_at(*error, "message").value_or("");
    return r;
}

AppError forbidden(const json::value& body) {
    const Refusal r = read_refusal(body);
    // The code must be the string "insufficient_user_quota"; an absent or non-string code falls
    // through to the message checks.
    if (r.code == std::string_view("insufficient_user_quota")) return AppError::make("balance", kLowBalance);
    // A message containing "额度" is also treated as low balance. Any other non-empty message is
    // shown as the service wrote it.
    if (r.message.find("额度") != std::string_view::npos) return AppError::make("balance", kLowBalance);
    if (!r.message.empty()) return AppError::make("key_forbidden", r.message);
    return AppError::make("key_forbidden", "这个密钥没有权限使用所选分组。");
}

}  // namespace

Result<std::vector<std::string>> read_probe_reply(long status, const json::value& body) {
    if (status >= 200 && status <= 299) {
        const json::value* data = json::find(body, "data");
        // A 2xx reply needs an object with a "data" array. A null body, left by an unreadable
        // reply, ends up here.
        if (!body.is_object() || !data || !data->is_array())
            return fail("server", "线路返回的内容无法识别，请稍后重试。");
        std::vector<std::string> ids;
        for (const auto& e : data->get_array())
            if (auto id = json::string_at(e, "id")) ids.emplace_back(*id);
        return ids;
    }
    switch (status) {
    case 401: return fail("key_invalid", "这个密钥已经不能用了（可能被删除、停用或过期）。");
    case 403: return fail(forbidden(body));
    case 429: return fail("rate_limited", "操作太频繁了，请过几分钟再试。");
    default: return fail("server", "线路暂时不可用（HTTP " + std::to_string(status) + "），请稍后重试。");
    }
}

Result<KeyProbe> probe_key(service::Service& service, std::string_view key) {
    const std::int64_t started = service.clock->steady_millis();
    // A key that could end the header early would let it add headers of its own.
    if (!is_safe_header_value(key)) return fail("key_invalid", "这个密钥里有换行或控制字符，不能使用。");
    HttpRequest request = build_request(service, "GET", "/v1/models");
    request.headers.emplace_back("authorization", "Bearer " + std::string(key));

    // With stop_on_rate_limit off, a 429 body is still read, though read_probe_reply ignores it.
    Received received = receive_reply(*service.api_client, request, kMaxReplyBytes, false);
    if (!received.head_seen) {
        return fail(map_transport_error(
            received.error.value_or(service::TransportError{service::TransportError::other, {}})));
    }
    // A body that could not be read whole or decoded counts as null.
    json::value body;
    // A body that was cut short or broken off stays null instead of being parsed in part.
    if (!received.error && !received.too_large) {
        if (auto parsed = parse_body(received.reply.body)) body = std::move(*parsed);
    }
    // Elapsed covers sending, receiving and parsing, and is clamped so it is never negative.
    const std::int64_t elapsed = std::max<std::int64_t>(0, service.clock->steady_millis() - started);

    auto ids = read_probe_reply(received.reply.status, body);
    if (!ids) return fail(std::move(ids).error());
    return KeyProbe{std::move(*ids), static_cast<std::uint64_t>(elapsed)};
}

}  // namespace vorn::api
