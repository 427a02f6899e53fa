/*
 * Turns bridge failures into text and into OpenAI-shaped error bodies, reads a failed upstream
 * reply into an UpstreamError, and pulls the caller's key from an authorization header value.
 * map_upstream_error takes its message from the JSON body when it holds one and otherwise from the
 * raw body or the status. It then takes type and code from the body's error object and finally
 * checks the message for context-overflow wording. bearer_token refuses any value with bytes
 * outside visible ASCII and tab before it trims or strips anything.
 */
#include "bridge/proxy/proxy_error.hpp"

#include "bridge/proxy/json_canonical.hpp"
#include "util/utf8.hpp"

#include <array>

namespace vorn::bridge {
namespace {

// Caps, in characters rather than bytes, the raw-body text used as a message when the body gives
// none.
constexpr std::size_t kMessageChars = 300;

// Empty text passes. Tab is the only control byte allowed, and DEL and every byte at or above 0x80
// fail.
bool is_visible_ascii_or_tab(std::string_view text) {
    for (unsigned char c : text)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

// The candidate message of a JSON error body: error.message, a string error,
// or the body's own message, in that order.
const json::value* candidate_message(const json::object& body) {
    const json::value* error = json::find(body, "error");
    if (error) {
        if (error->is_object()) {
            const json::value* message = json::find(*error, "message");
            if (message && message->is_string()) return message;
        } else if (error->is_string()) {
            return error;
        }
    }
    // A message under an object "error" that is missing or not a string does not stop the search;
    // the top-level "message" is tried next.
    const json::value* message = json::find(body, "message");
    if (message && message->is_string()) return message;
    return nullptr;
}

// The match is a case-insensitive substring test on an ASCII-lowered copy, so "Prompt is too long:
// 210000 tokens" matches the first phrase.
bool names_context_overflow(std::string_view message) {
    constexpr std::array<std::string_view, 4> kSigns = {"prompt is too long", "context window", "context_length",
                                                        "exceeds the maximum"};
    const std::string lower = utf8::ascii_lower(message);
    for (std::string_view sign : kSigns)
        if (lower.find(sign) != std::string::npos) return true;
    return false;
}

}  // namespace

// Every kind other than InvalidRequest gets the Transform prefix.
std::string ProxyError::display() const {
    return (kind == ProxyErrorKind::InvalidRequest ? "Invalid request: " : "Transform error: ") + text;
}

std::string display_proxy_error(const ProxyError& error) { return error.display(); }

std::ostream& operator<<(std::ostream& os, const ProxyError& error) { return os << error.display(); }

json::value openai_error_json(std::string_view message, std::string_view type, std::optional<std::string_view> code) {
    json::object inner;
    inner["message"] = message;
    inner["type"] = type;
    if (code)
        inner["code"] = *code;
    else
        inner["code"] = nullptr;
    inner["param"] = nullptr;
    json::object outer;
    outer["error"] = std::move(inner);
    return outer;
}

std::string openai_error_text(std::string_view message, std::string_view type, std::optional<std::string_view> code) {
    return json::write_compact(openai_error_json(message, type, code));
}

// A body that fails to parse or is not a JSON object leaves `object` null. Only the raw-text
// fallback and the overflow check then apply, and the type stays "server_error".
UpstreamError map_upstream_error(int status, std::string_view body) {
    UpstreamError out;
    auto parsed = json::parse(body);
    const json::object* object = parsed.parsed && parsed.parsed->is_object() ? &parsed.parsed->get_object() : nullptr;

    if (object) {
        const json::value* candidate = candidate_message(*object);
        if (candidate && !utf8::is_blank(candidate->get_string())) out.message = candidate->get_string();
    }
    // A blank candidate counts as none. Text that is empty after trimming or starts with '<' is
    // not used, so an empty 502 body gives the fixed text followed by "502".
    if (out.message.empty()) {
        const std::string text = utf8::decode_lossy(body);
        const std::string_view trimmed = utf8::trim(text);
        if (!trimmed.empty() && trimmed.front() != '<')
            out.message = utf8::take_chars(trimmed, kMessageChars);
        else
            out.message = "网站返回了 HTTP " + std::to_string(status);
    }

    const json::value* error = object ? json::find(*object, "error") : nullptr;
    out.type = "server_error";
    if (error && error->is_object()) {
        // Any string "type" replaces the default, an empty one included. "code" is kept only when
        // non-empty.
        if (auto type = string_member(*error, "type")) out.type = *type;
        if (auto code = string_member(*error, "code"); code && !code->empty()) out.code = std::string(*code);
    }
    // The check also runs on fallback raw text, and it overrides any code the upstream sent.
    if (names_context_overflow(out.message)) out.code = "context_length_exceeded";
    return out;
}

std::optional<std::string> bearer_token(std::optional<std::string_view> authorization) {
    if (!authorization || !is_visible_ascii_or_tab(*authorization)) return std::nullopt;
    std::string_view value = utf8::trim(*authorization);
    // Only the exact prefixes "Bearer " and "bearer " are stripped. "  Bearer  abc " trims to
    // "Bearer  abc", loses seven bytes to " abc", and trims again to "abc"; any other casing is
    // kept as part of the key.
    if (value.size() >= 7 && (value.starts_with("Bearer ") || value.starts_with("bearer "))) value.remove_prefix(7);
    value = utf8::trim(value);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

}  // namespace vorn::bridge
