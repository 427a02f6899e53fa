// The plain-HTTP upstream transport's connect when the request it is for is
// called off meanwhile.
#include "bridge/mod/upstream_pool.hpp"

#include "bridge/mod/upstream_transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace vorn::bridge {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

#ifndef _WIN32

// The number the next descriptor would get: every one below it is taken.
rlim_t lowest_free_descriptor() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return static_cast<rlim_t>(fd);
}

// "localhost" is tried at 127.0.0.1 and then at [::1]. A caller that leaves
// while the first waits for a descriptor ends the connect: nothing reaches
// the second, where a service listens.
TEST(PooledUpstream, ACancelWhileWaitingForADescriptorEndsTheConnect) {
    net::io_context io;
    tcp::acceptor at_v6(io, tcp::endpoint(net::ip::address_v6::loopback(), 0));
    const auto port = at_v6.local_endpoint().port();
    int reached = 0;
    at_v6.async_accept([&](const boost::system::error_code& ec, tcp::socket) {
        if (!ec) ++reached;  // the socket closes at once: the request then fails
    });

    rlimit usual{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &usual), 0);
    auto cancel = std::make_shared<UpstreamCancel>();
    UpstreamOptions options;
    options.connect_timeout = 5s;
    options.read_timeout = 5s;
    int asked = 0;
    options.make_room = [&] {
        // The caller leaves while the connect waits, and room comes.
        ++asked;
        cancel->cancel();
        ::setrlimit(RLIMIT_NOFILE, &usual);
        return true;
    };
    PooledHttpTransport transport(options);
    auto address = parse_upstream_address("http://localhost:" + std::to_string(port) + "/v1/messages");
    ASSERT_TRUE(address);

    std::optional<Expected<std::unique_ptr<UpstreamReply>, TransportFailure>> result;
    net::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
            rlimit scarce = usual;
            scarce.rlim_cur = lowest_free_descriptor();
            ::setrlimit(RLIMIT_NOFILE, &scarce);
            UpstreamRequest request{"POST", "", {{"content-type", "application/json"}}, "{}", cancel};
            result.emplace(co_await transport.send(*address, std::move(request)));
        },
        net::detached);
    for (auto until = std::chrono::steady_clock::now() + 10s; !result && std::chrono::steady_clock::now() < until;) {
        io.run_one_for(100ms);
    }
    ::setrlimit(RLIMIT_NOFILE, &usual);

    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(result) << "the connect never ended";
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().detail, cancelled_failure().detail);
    EXPECT_EQ(reached, 0) << "the abandoned request went on to [::1]";
}

#endif

}  // namespace
}  // namespace vorn::bridge
