/*
 * Turns HTTP exchanges with the web service into parsed values or user-facing errors.
 * receive_reply streams a reply under a body limit, and fetch_reply maps its rate limit, size and
 * transport failures. map_envelope_reply reads the service's success/message/data envelope, and
 * map_raw_reply reads any JSON that may carry a failed "success" flag. send_api_request and
 * send_api_request_raw chain the fetch and the mapping.
 */
#include "vorn_api/reply.hpp"

#include "vorn_api/request.hpp"

#include <string>

namespace vorn::api {
namespace {

AppError unreadable_body(long status) {
    // A 5xx with an unparsable body is treated as a service outage; other statuses name their
    // code.
    if (status >= 500 && status <= 599) return AppError::make("server", "网站暂时出了点问题，请稍后重试。");
    return AppError::make("server", "网站返回了无法识别的内容（HTTP " + std::to_string(status) + "）。");
}

}  // namespace

std::optional<json::value> parse_body(std::string_view body) {
    // JSON's own white space is exactly space, tab, CR and LF, so a full
    // parse already refuses anything else after the value.
    auto parsed = json::parse(body);
    if (!parsed) return std::nullopt;
    return std::move(*parsed.parsed);
}

std::optional<Envelope> decode_envelope(std::string_view body) {
    auto value = parse_body(body);
    if (!value || !value->is_object()) return std::nullopt;
    const auto& o = value->get_object();
    Envelope e;
    // Absent members keep the Envelope defaults, while a present member of the wrong type refuses
    // the whole envelope.
    if (const auto* s = json::find(o, "success")) {
        if (!s->is_bool()) return std::nullopt;
        e.success = s->get_bool();
    }
    if (const auto* m = json::find(o, "message")) {
        if (!m->is_string()) return std::nullopt;
        e.message = std::string(m->get_string());
    }
    // Any "data" value is kept as it is, null included.
    if (const auto* d = json::find(o, "data")) e.data = *d;
    return e;
}

AppError refusal_error(std::string_view message) {
    std::string text = message.empty() ? std::string("操作没有成功。") : std::string(message);
    // Messages mentioning "未登录" or "access token" mean the login is gone, so they map to
    // "unauthorized" rather than "server".
    const bool login_gone =
        text.find("未登录") != std::string::npos || text.find("access token") != std::string::npos;
    return AppError{login_gone ? "unauthorized" : "server", std::move(text)};
}

Received receive_reply(service::HttpClient& client, const service::HttpRequest& request, std::size_t max_body,
                       bool stop_on_rate_limit) {
    Received r;
    auto sent = client.send_streaming(
        request,
        [&](long status, const Headers& headers) {
            r.head_seen = true;
            r.reply.status = status;
            r.reply.headers = headers;
            // Only when the caller asks for it: returning false from the head callback stops the
            // transfer before any body is read.
            r.rate_limited = stop_on_rate_limit && status == 429;
            return !r.rate_limited;
        },
        [&](std::string_view chunk) {
            // The body never exceeds max_body, so the subtraction cannot wrap. For example, with a
            // limit of 10 and 8 bytes held, a 3-byte chunk exceeds the 2 bytes left and stops the
            // read with the 8 bytes kept.
            if (chunk.size() > max_body - r.reply.body.size()) {
                r.too_large = true;
                return false;
            }
            r.reply.body.append(chunk);
            return true;
        });
    // fetch_reply tests rate_limited and too_large before error, so a deliberate stop is reported
    // as such whatever the send returned.
    if (!sent) r.error = sent.error();
    return r;
}

Result<RawReply> fetch_reply(service::HttpClient& client, const service::HttpRequest& request,
                             std::size_t max_body) {
    Received r = receive_reply(client, request, max_body, true);
    if (r.rate_limited) return fail("rate_limited", "操作太频繁了，请过几分钟再试。");
    if (r.too_large) return fail("server", kReplyTooLarge);
    if (r.error) return fail(map_transport_error(*r.error));
    // No head and no error means nothing arrived; this still maps to a transport failure.
    if (!r.head_seen) return fail(map_transport_error(service::TransportError{service::TransportError::other, {}}));
    return std::move(r.reply);
}

Result<ApiReply> map_envelope_reply(RawReply reply, RepeatedMembers repeated) {
    auto envelope = decode_envelope(reply.body);
    // A 401 always means the session expired, whatever the body says, so it is tested before the
    // envelope's own outcome.
    if (reply.status == 401) return fail("unauthorized", kSessionExpired);
    if (!envelope) return fail(unreadable_body(reply.status));
    // Apart from 401, the envelope's "success" decides the outcome, not the status code.
    if (!envelope->success) return fail(refusal_error(envelope->message));
    ApiReply out{std::move(envelope->data), std::move(reply.headers), {}};
    // Repeated-member paths are computed from the raw body only when the caller asks for them.
    if (repeated == RepeatedMembers::list) out.repeated_members = json::repeated_member_paths(reply.body);
    return out;
}

Result<json::value> map_raw_reply(const RawReply& reply) {
    if (reply.status == 401) return fail("unauthorized", kSessionExpired);
    auto value = parse_body(reply.body);
    if (!value) return fail(unreadable_body(reply.status));
    if (value->is_object()) {
        const auto* success = json::find(value->get_object(), "success");
        // Only a boolean false counts as a refusal. A missing or non-bool "success", or a document
        // that is not an object, passes through as data.
        if (success && success->is_bool() && !success->get_bool()) {
            const auto* message = json::find(value->get_object(), "message");
            // A missing or non-string message becomes empty, which refusal_error replaces with its
            // generic text.
            std::string_view text = message && message->is_string() ? std::string_view(message->get_string()) : "";
            return fail(refusal_error(text));
        }
    }
    return std::move(*value);
}

Result<ApiReply> send_api_request(service::HttpClient& client, const service::HttpRequest& request,
                                  RepeatedMembers repeated) {
    // Relies on fetch_reply's default body limit.
    auto reply = fetch_reply(client, request);
    if (!reply) return fail(std::move(reply).error());
    return map_envelope_reply(std::move(*reply), repeated);
}

Result<json::value> send_api_request_raw(service::HttpClient& client, const service::HttpRequest& request) {
    auto reply = fetch_reply(client, request);
    if (!reply) return fail(std::move(reply).error());
    return map_raw_reply(*reply);
}

}  // namespace vorn::api
