// Request builders that read the origin and agent text of the service.
#include "service/service.hpp"
#include "vorn_api/request.hpp"

namespace vorn::api {

// This passes the service's origin and agent text to the string overload, so both overloads
// produce identical headers.
HttpRequest build_request(const service::Service& service, std::string_view method, std::string_view path) {
    return build_request(service.origin, service.user_agent, method, path);
}

Result<HttpRequest> build_authed_request(const service::Service& service, std::string_view method,
                                         std::string_view path, const service::Session& session) {
    return build_authed_request(service.origin, service.user_agent, method, path, session);
}

Result<HttpRequest> build_pending_login_request(const service::Service& service, std::string_view method,
                                                std::string_view path, std::string_view pending_cookie) {
    // The pending cookie gets the same header-safety check as a session cookie and the same
    // expired-login refusal. Only "cookie" is added, with no user id.
    if (!is_safe_header_value(pending_cookie)) return fail("unauthorized", kSessionExpired);
    HttpRequest request = build_request(service, method, path);
    request.headers.emplace_back("cookie", "session=" + std::string(pending_cookie));
    return request;
}

}  // namespace vorn::api
