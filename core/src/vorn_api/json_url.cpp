/*
 * Fetches a public JSON document by its full address and returns its body as UTF-8 text. The
 * address is checked first, then the reply is streamed through receive_reply under the body limit.
 * The outcome is judged in order: no reply head, a non-2xx status, an oversized body, then a
 * broken transfer. Only after that is the body decoded by its content type.
 */
#include "vorn_api/json_url.hpp"

#include "service/service.hpp"
#include "util/address_rules.hpp"
#include "util/charset.hpp"
#include "vorn_api/request.hpp"

#include <boost/url/parse.hpp>

namespace vorn::api {

bool is_allowed_document_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || !parsed->has_authority()) return false;
    return !parsed->encoded_host().empty() && address::https_or_http_local(*parsed);
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    return util::decode_by_content_type(body, content_type);
}

Result<std::string> fetch_json_url(service::HttpClient& client, std::string_view user_agent, std::string_view url,
                                   std::size_t max_body) {
    if (!is_allowed_document_url(url)) return fail("invalid_input", "地址无效。");
    service::HttpRequest request;
    request.method = "GET";
    request.url = std::string(url);
    request.headers.emplace_back("accept", "application/json");
    request.headers.emplace_back("user-agent", std::string(user_agent));
    // Rate limiting is not singled out here, so a 429 is reported below as a status error.
    Received r = receive_reply(client, request, max_body, false);
    if (!r.head_seen) {
        return fail(map_transport_error(r.error.value_or(service::TransportError{service::TransportError::other, {}})));
    }
    // The status is judged before size and transfer errors, so a 404 with a cut-off body still
    // names its HTTP code.
    if (r.reply.status < 200 || r.reply.status > 299)
        return fail("server", "状态页暂时读不到（HTTP " + std::to_string(r.reply.status) + "）。");
    if (r.too_large) return fail("server", kReplyTooLarge);
    if (r.error) return fail(map_transport_error(*r.error));
    std::string_view content_type;
    // Only the first header named exactly "content-type" counts; with none, the empty type is
    // passed on to the decoder.
    for (const auto& [name, value] : r.reply.headers)
        if (name == "content-type") {
            content_type = value;
            break;
        }
    return decode_body_text(r.reply.body, content_type);
}

Result<std::string> fetch_json_url(const service::Service& service, std::string_view url) {
    return fetch_json_url(*service.api_client, service.user_agent, url);
}

}  // namespace vorn::api
