// Destroying a runtime while the bridge has work pending on every worker:
// accepted sockets not yet handed over, connections waiting for a request,
// requests waiting for a silent web service. Each of them belongs to some
// worker's context, and none may outlive it (the address sanitizer checks).
#include "server_support.hpp"

#include <gtest/gtest.h>

namespace vorn::testing {
namespace {

TEST(RuntimeTeardown, PendingAcceptsAndConnectionsOnEveryWorkerAreReleasedSafely) {
    FakeUpstream upstream([](const RecordedRequest&) {
        ScriptedReply r;
        r.no_reply = true;
        return r;
    });
    upstream.set_recording(false);
    std::size_t sent = 0;
    for (int round = 0; round < 4; ++round) {
        auto rt = std::make_unique<runtime::Runtime>(4, 2);
        auto state = std::make_unique<service::BridgeState>();
        bridge::BridgeSettings settings;
        settings.origin = upstream.origin();
        settings.version = "1";
        settings.ports = {0};
        auto address = bridge::start_bridge_with(*state, *rt, settings, std::nullopt);
        ASSERT_TRUE(address.has_value()) << address.error().message;
        auto port = state->port.load();

        net::io_context io;
        std::vector<tcp::socket> clients;
        // Requests in flight on each worker (the listener deals connections out in turn).
        for (int i = 0; i < 8; ++i) {
            clients.push_back(connect_to(port, io));
            net::write(clients.back(), net::buffer(std::string("GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
            ++sent;
        }
        ASSERT_TRUE(upstream.wait_requests(sent, std::chrono::seconds(10)));
        // Connections waiting for their request, and ones whose accept may
        // have completed but not yet run when the runtime goes.
        for (int i = 0; i < 8; ++i) clients.push_back(connect_to(port, io));

        // The bridge state goes first, as the program's service does; its
        // listener is still running on the runtime when that is destroyed.
        state.reset();
        rt.reset();
        // Every upstream request the runtime held is closed with it.
        EXPECT_TRUE(upstream.wait_hung_up(sent, std::chrono::seconds(10)));
    }
}

}  // namespace
}  // namespace vorn::testing
