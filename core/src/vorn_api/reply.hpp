#pragma once
// The two readers every call to the web service's JSON API ends in: the
// envelope reader and the raw reader. Both turn transport failures and HTTP
// statuses into the fixed set of codes the rest of the system acts on.
#include "service/app_error.hpp"
#include "service/http_client.hpp"
#include "util/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::api {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Envelope {
    bool success = false;
    std::string message;
    json::value data;
};

struct ApiReply {
    json::value data;
    Headers headers;  // lower-cased names, as received
    // JSON Pointers into the whole body ("/data/items/0/amount") of the
    // members given twice, of which `data` holds the last; listed only when
    // the request asked for them.
    std::vector<std::string> repeated_members;
};

// Whether a reply lists its members given twice (a second pass over the body).
enum class RepeatedMembers { ignore, list };

// A reply that arrived whole: status, headers and body.
struct RawReply {
    long status = 0;
    Headers headers;
    std::string body;
};

// Replies are read into memory; anything beyond this is refused rather than
// allowed to grow without bound.
inline constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

// One JSON value with nothing after it but JSON white space.
std::optional<json::value> parse_body(std::string_view body);
// None when the body is not a readable envelope.
std::optional<Envelope> decode_envelope(std::string_view body);

// What came back of one request: the head (when it arrived), the body read
// so far, and why reading stopped.
struct Received {
    RawReply reply;
    bool head_seen = false;
    bool rate_limited = false;  // stopped at a 429 head, body unread
    bool too_large = false;     // stopped at max_body
    std::optional<service::TransportError> error;
};
Received receive_reply(service::HttpClient& client, const service::HttpRequest& request, std::size_t max_body,
                       bool stop_on_rate_limit);

// Sends and reads the reply. 429 is decided from the head alone, the body is
// not read then.
Result<RawReply> fetch_reply(service::HttpClient& client, const service::HttpRequest& request,
                             std::size_t max_body = kMaxReplyBytes);

// The envelope and raw mappings of a reply that arrived (steps after the body
// was read).
Result<ApiReply> map_envelope_reply(RawReply reply, RepeatedMembers repeated = RepeatedMembers::ignore);
Result<json::value> map_raw_reply(const RawReply& reply);

Result<ApiReply> send_api_request(service::HttpClient& client, const service::HttpRequest& request,
                                  RepeatedMembers repeated = RepeatedMembers::ignore);
Result<json::value> send_api_request_raw(service::HttpClient& client, const service::HttpRequest& request);

// The text of a refusal: the service's message, else "操作没有成功。", with
// "unauthorized" when it speaks of a missing login.
AppError refusal_error(std::string_view message);

}  // namespace vorn::api
