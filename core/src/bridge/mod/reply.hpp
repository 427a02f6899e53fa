#pragma once
// What a bridge handler answers: a status, headers and either a fixed body or a
// body produced piece by piece (converted events, a forwarded reply). The
// server writes a produced body with chunked framing, one write per piece, so
// every event leaves as soon as it exists.
#include "util/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::bridge {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A body that arrives over time. next() yields the next piece, nothing at the
// clean end, or a cut: the server then closes the connection without the final
// chunk, so the client sees the body was not complete.
class BodySource {
public:
    enum class Next { piece, end, cut };
    virtual ~BodySource() = default;
    virtual boost::asio::awaitable<Next> next(std::string& piece) = 0;
    // True when the next call is known to give the clean end without waiting:
    // the last piece and the final chunk can then leave in one write.
    virtual bool ends_next() const { return false; }
    // True when the next piece can be made from what has already arrived, so
    // asking for it does not wait on the network (at most for the rest of an
    // event whose start is here).
    virtual bool ready() const { return false; }
};

struct BridgeReply {
    unsigned status = 200;
    HeaderList headers;
    std::string body;
    std::unique_ptr<BodySource> stream;  // when set, replaces body
};

// A failure of the upstream HTTP client that produced no usable reply.
struct TransportFailure {
    enum class Kind { timeout, connect, other };
    Kind kind = Kind::other;
    std::string detail;  // for logs and tests, never shown as is
};

// Replies with "content-type" "application/json" and compact JSON.
BridgeReply json_response(unsigned status, const json::value& value);

// The OpenAI error shape {"error":{"message","type","code","param"}}.
BridgeReply error_body(unsigned status, std::string_view message, std::string_view type,
                       std::optional<std::string_view> code = std::nullopt);

// 200 "text/event-stream" over ready frames; a missing stream gives the 502
// the bridge uses when an event-stream reply cannot be built.
BridgeReply sse_response(std::unique_ptr<BodySource> frames);

// "连接网站超时", "连不上网站" or "和网站的连接出了问题".
std::string describe_upstream_failure(const TransportFailure& failure);
BridgeReply upstream_failure_body(const TransportFailure& failure);

// A body source over frames that are all known already.
std::unique_ptr<BodySource> fixed_pieces(std::vector<std::string> pieces);

}  // namespace vorn::bridge
