#include "vorn_api/json_url.hpp"

#include "service/service.hpp"
#include "util/address_rules.hpp"
#include "util/utf8.hpp"
#include "vorn_api/request.hpp"

#include <boost/url/parse.hpp>

namespace vorn::api {
namespace {

// What windows-1252 puts at 0x80 to 0x9F; the rest of the byte range is Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string charset_of(std::string_view content_type) {
    const std::string lower = utf8::ascii_lower(content_type);
    std::size_t at = lower.find("charset=");
    if (at == std::string::npos) return {};
    std::string_view value = std::string_view(lower).substr(at + 8);
    value = value.substr(0, value.find(';'));
    value = utf8::trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
}

bool is_single_byte_western(std::string_view charset) {
    return charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "ascii" ||
           charset == "windows-1252" || charset == "cp1252" || charset == "iso8859-1" || charset == "l1";
}

}  // namespace

bool is_allowed_document_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || !parsed->has_authority()) return false;
    return !parsed->encoded_host().empty() && address::https_or_http_local(*parsed);
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    const std::string charset = charset_of(content_type);
    if (!is_single_byte_western(charset)) return utf8::decode_lossy(body);
    std::string out;
    out.reserve(body.size());
    for (unsigned char b : body) {
        if (b < 0x80) {
            out += char(b);
        } else {
            utf8::append(out, b < 0xA0 ? char32_t(kWindows1252High[b - 0x80]) : char32_t(b));
        }
    }
    return out;
}

Result<std::string> fetch_json_url(service::HttpClient& client, std::string_view user_agent, std::string_view url,
                                   std::size_t max_body) {
    if (!is_allowed_document_url(url)) return fail("invalid_input", "地址无效。");
    service::HttpRequest request;
    request.method = "GET";
    request.url = std::string(url);
    request.headers.emplace_back("accept", "application/json");
    request.headers.emplace_back("user-agent", std::string(user_agent));
    Received r = receive_reply(client, request, max_body, false);
    if (!r.head_seen) {
        return fail(map_transport_error(r.error.value_or(service::TransportError{service::TransportError::other, {}})));
    }
    if (r.reply.status < 200 || r.reply.status > 299)
        return fail("server", "状态页暂时读不到（HTTP " + std::to_string(r.reply.status) + "）。");
    if (r.too_large) return fail("server", kReplyTooLarge);
    if (r.error) return fail(map_transport_error(*r.error));
    std::string_view content_type;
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
