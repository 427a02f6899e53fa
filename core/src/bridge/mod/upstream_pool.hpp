#pragma once
// Plain HTTP on the runtime's own threads: Beast over TCP with a small pool of
// idle keep-alive connections per origin, so a request to a service on this
// computer costs a few microseconds more than the service itself.
#include "bridge/mod/upstream.hpp"
#include "bridge/mod/upstream_address.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vorn::bridge {

class ConnectionPool;

class PooledHttpTransport {
public:
    explicit PooledHttpTransport(UpstreamOptions options);

    // Sends on an idle pooled connection when there is one (once more on a
    // fresh one when the server had closed it), else on a new connection.
    // Completes once the reply's status and headers have arrived; the reply
    // gives its connection back to the pool when its body has been read.
    boost::asio::awaitable<Expected<std::unique_ptr<UpstreamReply>, TransportFailure>> send(
        const UpstreamAddress& address, UpstreamRequest request);

private:
    UpstreamOptions options_;
    std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace vorn::bridge
