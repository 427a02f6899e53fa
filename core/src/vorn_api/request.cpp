/*
 * Builds the outgoing requests of the JSON API and maps failed sends to user-facing errors.
 * build_request sets the URL and three fixed headers, build_authed_request adds the session cookie
 * and user id, and set_json_body adds a compact body with its content type. Because every step
 * appends, headers always come out in the order the steps ran. form_encode encodes one query
 * value, and map_transport_error turns a transport failure kind into an AppError.
 */
#include "vorn_api/request.hpp"

#include "service/secret_store.hpp"

#include <string>

namespace vorn::api {

bool is_safe_header_value(std::string_view value) {
    // The explicit length of 3 is needed because a plain literal would end at the embedded NUL,
    // and NUL would then never be searched for.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpRequest build_request(std::string_view origin, std::string_view user_agent, std::string_view method,
                          std::string_view path) {
    HttpRequest request;
    request.method = std::string(method);
    request.url = std::string(origin) + std::string(path);
    request.headers.emplace_back("accept", "application/json");
    request.headers.emplace_back("accept-language", "zh-CN");
    request.headers.emplace_back("user-agent", std::string(user_agent));
    return request;
}

Result<HttpRequest> build_authed_request(std::string_view origin, std::string_view user_agent,
                                         std::string_view method, std::string_view path,
                                         const service::Session& session) {
    // The cookie is checked before anything is built, so unsafe text never reaches a header. It is
    // refused with the same code and text as an expired login.
    if (!is_safe_header_value(session.cookie)) return fail("unauthorized", kSessionExpired);
    HttpRequest request = build_request(origin, user_agent, method, path);
    request.headers.emplace_back("cookie", "session=" + session.cookie);
    // The numeric user id travels as decimal text; for example, 42 becomes "42".
    request.headers.emplace_back("new-api-user", std::to_string(session.user_id));
    return request;
}

void set_json_body(HttpRequest& request, const json::value& body) {
    request.body = json::write_compact(body);
    request.headers.emplace_back("content-type", "application/json");
}

std::string form_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Only ASCII letters, digits and "-", ".", "_", "*" pass unchanged. Every other byte is
        // escaped separately, including each byte of a multibyte UTF-8 character.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '*';
        if (plain) {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // The high nibble comes first, then the low one: byte 0xE4 gives "%E4" and "/" (0x2F)
            // gives "%2F".
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

AppError map_transport_error(const service::TransportError& error) {
    switch (error.kind) {
    case service::TransportError::timeout: return AppError::make("network", "连接超时，请检查网络后重试。");
    case service::TransportError::connect: return AppError::make("network", "连不上服务器，请检查网络或代理设置。");
    // The reply arrived but is beyond what we read into memory.
    case service::TransportError::too_large: return AppError::make("server", kReplyTooLarge);
    // Every other kind gets the generic network text.
    default: return AppError::make("network", "网络请求没有成功，请稍后重试。");
    }
}

}  // namespace vorn::api
