#pragma once
// Public JSON documents outside the web service's API (the status page feed,
// the shop's lists), fetched by their full address.
#include "service/app_error.hpp"
#include "service/http_client.hpp"
#include "vorn_api/reply.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::service {
struct Service;
}

namespace vorn::api {

// https to any host, or http to 127.0.0.1 / localhost only.
bool is_allowed_document_url(std::string_view url);

// The body decoded to UTF-8 by the charset its content type names (UTF-8
// when none; undecodable bytes become U+FFFD).
std::string decode_body_text(std::string_view body, std::string_view content_type);

// GET with "accept" and "user-agent" only (no cookie, no language). A body
// beyond `max_body` is refused rather than held in memory.
Result<std::string> fetch_json_url(service::HttpClient& client, std::string_view user_agent, std::string_view url,
                                   std::size_t max_body = kMaxReplyBytes);
Result<std::string> fetch_json_url(const service::Service& service, std::string_view url);

}  // namespace vorn::api
