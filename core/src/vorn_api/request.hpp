#pragma once
// Requests to the web service's JSON API and the mapping of failed sends.
#include "service/app_error.hpp"
#include "service/http_client.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::service {
struct Service;
struct Session;
}  // namespace vorn::service

namespace vorn::api {

using service::HttpRequest;

// A header value that could end the header early (CR, LF) or be cut short
// (NUL) would let outside text add headers of its own.
bool is_safe_header_value(std::string_view value);

// The origin followed directly by the path; "accept", "accept-language" and
// "user-agent" in that order.
HttpRequest build_request(std::string_view origin, std::string_view user_agent, std::string_view method,
                          std::string_view path);
HttpRequest build_request(const service::Service& service, std::string_view method, std::string_view path);

// build_request plus "cookie" ("session=" + cookie) and "new-api-user".
// A cookie that could not travel safely in a header is refused as an
// invalid login, so the caller drops it like any rejected session.
Result<HttpRequest> build_authed_request(std::string_view origin, std::string_view user_agent,
                                         std::string_view method, std::string_view path,
                                         const service::Session& session);
Result<HttpRequest> build_authed_request(const service::Service& service, std::string_view method,
                                         std::string_view path, const service::Session& session);

// build_request plus the "cookie" of a login still waiting for its
// two-factor code (no "new-api-user": the user is not signed in yet).
Result<HttpRequest> build_pending_login_request(const service::Service& service, std::string_view method,
                                                std::string_view path, std::string_view pending_cookie);

// Compact JSON body with "content-type" "application/json" after the other headers.
void set_json_body(HttpRequest& request, const json::value& body);

// Form encoding of one query value (space as "+").
std::string form_encode(std::string_view text);

// "network" with a text by kind; a reply over the client's size cap is
// "server" instead, since the service did answer.
AppError map_transport_error(const service::TransportError& error);

inline constexpr std::string_view kReplyTooLarge = "网站返回的内容太大，无法读取。";

inline constexpr std::string_view kSessionExpired = "登录已失效，请重新登录。";

}  // namespace vorn::api
