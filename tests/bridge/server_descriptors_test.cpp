// The bridge when its process runs out of file descriptors: it runs as the
// bridge tool in a process of its own with a low descriptor limit, so the
// limit does not reach this test's connections or its fake web service.
#include "server_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::testing {
namespace {

using namespace std::chrono_literals;

// Far beyond any answer's time: reaching it means no answer came.
constexpr auto kNoAnswer = 10s;

class BridgeProcess {
public:
    // The limit leaves the bridge `spare` descriptors beyond those it holds
    // once started (their number grows with the machine's cores).
    BridgeProcess(const std::string& origin, rlim_t spare) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string program = VORN_BRIDGE_TOOL;
        char* argv[] = {program.data(), const_cast<char*>(origin.c_str()), nullptr};
        auto environment = environment_past_vptr_reports();
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        if (spawned != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " + program);
        }
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        auto colon = line.rfind(':');
        if (!line.starts_with("http://127.0.0.1:") || colon == std::string::npos) {
            throw std::runtime_error("the bridge did not start: " + line);
        }
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
        // Lowered before any caller comes.
        auto held = static_cast<rlim_t>(std::distance(
            std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd"), {}));
        rlimit limit{held + spare, held + spare};
        if (::prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr) != 0) throw std::runtime_error("prlimit");
    }
    ~BridgeProcess() {
        ::close(input_);  // the tool serves until its input closes
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    std::uint16_t port() const { return port_; }

private:
    // In the sanitizer build, the check of an object's dynamic type reads the
    // object through a pipe; out of descriptors it cannot, and reports each
    // virtual call as a fault. The bridge's handling of the shortage is what
    // is tested here, so its process goes on past those reports (a no-op in
    // other builds; every other check still ends it).
    static std::vector<std::string> environment_past_vptr_reports() {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            if (!std::string_view(*entry).starts_with("UBSAN_OPTIONS=")) environment.emplace_back(*entry);
        }
        environment.emplace_back("UBSAN_OPTIONS=halt_on_error=0");
        return environment;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    std::uint16_t port_ = 0;
};

// Sends a request and waits for its reply's status; nothing when none came.
// A test stops at the first missing answer, so no read is left pending into
// a later one.
std::optional<unsigned> status_of(net::io_context& io, tcp::socket& socket, std::string_view request) {
    net::write(socket, net::buffer(request));
    beast::flat_buffer buffer;
    http::response<http::string_body> reply;
    std::optional<unsigned> status;
    io.restart();
    http::async_read(socket, buffer, reply, [&](beast::error_code ec, std::size_t) {
        if (!ec) status = reply.result_int();
        io.stop();
    });
    io.run_for(kNoAnswer);
    return status;
}

bool closed_by_bridge(net::io_context& io, tcp::socket& socket) {
    char byte;
    bool closed = false;
    io.restart();
    socket.async_read_some(net::buffer(&byte, 1), [&](beast::error_code ec, std::size_t) {
        closed = ec == net::error::eof || ec == net::error::connection_reset;
        io.stop();
    });
    io.run_for(kNoAnswer);
    return closed;
}

constexpr std::string_view kIdentity = "GET /vorn/bridge HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr std::string_view kModels = "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// How many descriptors are free when the last caller comes depends on the
// spare count modulo the number given up at once; every remainder is run.
TEST(BridgeDescriptors, NewCallersAreAnsweredWhenDescriptorsRunOut) {
    for (rlim_t spare = 16; spare < 24; ++spare) {
        SCOPED_TRACE("descriptors to spare: " + std::to_string(spare));
        FakeUpstream upstream;
        BridgeProcess bridge(upstream.origin(), spare);
        net::io_context io;
        // Three times as many kept-alive connections as the bridge has
        // descriptors to spare: each one's request is still answered.
        std::vector<tcp::socket> kept;
        for (std::size_t i = 0; i < 3 * spare; ++i) {
            kept.push_back(connect_to(bridge.port(), io));
            auto status = status_of(io, kept.back(), kIdentity);
            ASSERT_TRUE(status) << "connection " << i << " got no answer";
            EXPECT_EQ(*status, 200u);
        }
        // So is one that needs a descriptor of its own towards the web service.
        auto caller = connect_to(bridge.port(), io);
        auto status = status_of(io, caller, kModels);
        ASSERT_TRUE(status) << "the forwarded request got no answer";
        EXPECT_EQ(*status, 200u);
        EXPECT_EQ(upstream.requests().size(), 1u);

        // The longest idle connections made the room; the newest ones still serve.
        EXPECT_TRUE(closed_by_bridge(io, kept.front()));
        status = status_of(io, kept.back(), kIdentity);
        ASSERT_TRUE(status) << "the newest kept connection got no answer";
        EXPECT_EQ(*status, 200u);
    }
}

// Callers that hold their connections up - readers that take nothing of a
// stream that never ends, bodies that arrive a byte at a time - fill every
// descriptor the bridge has; the identity request and a new caller that
// needs the web service are still answered, since those connections may be
// given up as idle ones are.
TEST(BridgeDescriptors, CallersHoldingUpTheirConnectionsMakeRoom) {
    constexpr rlim_t kSpare = 20;
    std::string deltas;
    while (deltas.size() < 64 * 1024) deltas += "data: more and more text\n\n";
    FakeUpstream upstream([&](const RecordedRequest& request) {
        if (request.target != "/v1/events") return FakeUpstream::echo(request);
        ScriptedReply r;
        r.headers = {{"Content-Type", "text/event-stream"}};
        r.pieces = {deltas};
        r.endless = true;
        return r;
    });
    struct Case {
        const char* name;
        std::size_t callers;
        std::string request;
        bool streams;  // each caller's request starts an endless stream
    };
    const Case cases[] = {
        // Each holds two descriptors: its own connection and its upstream one.
        {"readers that stop", kSpare / 2, "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
        {"bodies that trickle", 96, "PUT /v1/files/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\na",
         false},
    };
    std::size_t streams = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeProcess bridge(upstream.origin(), kSpare);
        net::io_context io;
        std::vector<tcp::socket> held;
        for (std::size_t i = 0; i < c.callers; ++i) {
            tcp::socket s(io);
            s.open(tcp::v4());
            s.set_option(net::socket_base::receive_buffer_size(4096));
            s.connect(tcp::endpoint(net::ip::address_v4::loopback(), bridge.port()));
            net::write(s, net::buffer(c.request));
            held.push_back(std::move(s));
        }
        if (c.streams) {
            streams += c.callers;
            // Every stream has filled what lies between it and its caller.
            ASSERT_TRUE(upstream.wait_held_up(streams, kNoAnswer)) << "not every stream is held up";
        }
        auto identity = connect_to(bridge.port(), io);
        auto status = status_of(io, identity, kIdentity);
        ASSERT_TRUE(status) << "the identity request got no answer";
        EXPECT_EQ(*status, 200u);
        auto caller = connect_to(bridge.port(), io);
        status = status_of(io, caller, kModels);
        ASSERT_TRUE(status) << "the forwarded request got no answer";
        EXPECT_EQ(*status, 200u);
    }
}

}  // namespace
}  // namespace vorn::testing
