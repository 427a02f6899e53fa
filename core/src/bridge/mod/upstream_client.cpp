// The client facade: picks the transport for each request by its address and
// decodes gzip on top of either.
#include "bridge/mod/upstream.hpp"

#include "bridge/mod/upstream_address.hpp"
#include "bridge/mod/upstream_gzip.hpp"
#include "bridge/mod/upstream_pool.hpp"
#include "bridge/mod/upstream_transport.hpp"

namespace vorn::bridge {

namespace {

using boost::asio::awaitable;

// Routes each request by its parsed address: https, or plain http when curl_for_plain_http is set,
// goes to the system transport, and other plain http goes to the pooled Asio transport. Gzip
// decoding wraps whichever reply comes back.
class Client final : public UpstreamClient {
public:
    Client(UpstreamOptions options, std::shared_ptr<UpstreamClient> system)
        : options_(options), plain_(options), system_(std::move(system)) {}

    awaitable<Expected<std::unique_ptr<UpstreamReply>, TransportFailure>> send(UpstreamRequest request) override {
        auto address = parse_upstream_address(request.url);
        if (!address) co_return Unexpected<TransportFailure>({TransportFailure::Kind::other, "bad address"});
        // Asks for gzip only when the caller named no accept-encoding of its own; a caller's
        // choice is sent as it stands.
        if (!has_header(request.headers, "accept-encoding")) request.headers.emplace_back("accept-encoding", "gzip");
        // (No co_await inside a conditional expression: GCC 12 miscompiles it.)
        Expected<std::unique_ptr<UpstreamReply>, TransportFailure> reply =
            Unexpected<TransportFailure>({TransportFailure::Kind::other, "not sent"});
        if (address->https || options_.curl_for_plain_http) {
            reply = co_await system_->send(std::move(request));
        } else {
            reply = co_await plain_.send(*address, std::move(request));
        }
        // Failures return without any decoding wrapper.
        if (!reply) co_return reply;
        // decode_if_gzip returns the reply untouched unless its content-encoding is gzip or
        // x-gzip.
        co_return decode_if_gzip(std::move(*reply));
    }

private:
    UpstreamOptions options_;
    PooledHttpTransport plain_;
    std::shared_ptr<UpstreamClient> system_;
};

}  // namespace

// Only the system transport can fail here; the plain transport is built by Client's constructor.
Expected<std::shared_ptr<UpstreamClient>, std::string> make_upstream_client(UpstreamOptions options) {
    auto system = make_system_transport(options);
    if (!system) return Unexpected<std::string>(std::move(system.error()));
    return std::shared_ptr<UpstreamClient>(std::make_shared<Client>(options, std::move(*system)));
}

}  // namespace vorn::bridge
