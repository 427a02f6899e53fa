#pragma once
// What happens to a request once it has reached the bridge (all but the
// identity address): the caller checks, the route decision, the conversion
// road to the web service's Messages endpoint and the pass-through road.
#include "bridge/mod/reply.hpp"
#include "bridge/mod/server.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vorn::bridge {

struct IncomingRequest {
    std::string method;
    std::string target;  // as on the request line
    HeaderList headers;  // in arrival order
    std::string body;
    // Cancelled by the connection when the client goes away; may be empty.
    std::shared_ptr<UpstreamCancel> cancel;
};

// The checks that come before the body is read: no Origin header and a
// loopback Host. A refusal is returned; nothing when the caller may go on.
std::optional<BridgeReply> refuse_foreign_caller(const HeaderList& headers);

// The 413 for a body over the limit or one that could not be read.
BridgeReply body_too_large();

// Route decision, conversion road and pass-through road. Never fails: every
// outcome is a reply.
boost::asio::awaitable<BridgeReply> handle_bridge_request(std::shared_ptr<BridgeShared> shared,
                                                          IncomingRequest request);

// Names from `names` not yet in `reported`, in order and once each; they are
// added to `reported`.
std::vector<std::string> filter_unreported_names(const std::vector<std::string>& names,
                                                 std::unordered_set<std::string>& reported);

}  // namespace vorn::bridge
