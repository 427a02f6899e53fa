/*
 * Tests build a TestBridge, or call start_bridge_with directly, on one shared runtime. They talk
 * to the bridge's port through call, which writes a raw request head and hands the socket to
 * read_reply. The bridge's log sink and program log feed LogLines objects that the test reads
 * under a mutex while handler threads write. HttpReply keeps headers in the order and case the
 * bridge sent them, and looks them up ignoring case.
 */
#pragma once
// Test plumbing for the bridge server: a bridge started against a fake web
// service, and a small HTTP/1.1 client that sends exactly what a test says.
#include "bridge/mod/server.hpp"
#include "fakes/fake_upstream.hpp"
#include "runtime/runtime.hpp"
#include "service/bridge_state.hpp"
#include "util/json.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace vorn::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A function-local static, so every bridge started through this helper shares one runtime, built
// on the first call and kept until the program exits.
inline runtime::Runtime& test_runtime() {
    static runtime::Runtime rt(4, 4);
    return rt;
}

// Handler threads call add while the test calls all, so both take the mutex; all returns a copy so
// the test can inspect lines without holding the lock.
struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// The constructor starts the bridge at once and throws with the bridge's message on failure, so a
// test that has a TestBridge always has a listening port.
struct TestBridge {
    service::BridgeState state;
    std::shared_ptr<LogLines> log = std::make_shared<LogLines>();
    // Held through shared_ptr because the sink lambdas capture it by value, keeping the lines
    // alive for as long as the bridge keeps the sinks.
    std::shared_ptr<LogLines> program_log = std::make_shared<LogLines>();
    std::string address;
    std::uint16_t port = 0;

    explicit TestBridge(const std::string& origin, bridge::UpstreamOptions options = {}, std::string version = "1.2.3",
                        bridge::ConnectionTimeouts timeouts = {}) {
        auto s = settings(origin, options, version);
        s.timeouts = timeouts;
        auto started = bridge::start_bridge_with(state, test_runtime(), std::move(s), std::nullopt);
        if (!started) throw std::runtime_error(started.error().message);
        address = *started;
        port = state.port.load();
    }

    bridge::BridgeSettings settings(const std::string& origin, bridge::UpstreamOptions options,
                                    std::string version) {
        bridge::BridgeSettings s;
        s.origin = origin;
        s.version = std::move(version);
        // Port 0 lets the system pick any free port, so tests cannot collide on a fixed one; the
        // chosen port is read back from state afterwards.
        s.ports = {0};
        s.log_sink = [log = log](std::string line) { log->add(std::move(line)); };
        s.program_log = [log = program_log](std::string line) { log->add(std::move(line)); };
        s.upstream = options;
        return s;
    }
};

struct HttpReply {
    unsigned status = 0;
    Headers headers;
    std::string body;
    bool complete = true;  // false when the body ended by a cut connection

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [n, v] : headers) {
            if (beast::iequals(n, name)) return v;
        }
        return std::nullopt;
    }
    json::value json() const {
        auto parsed = json::parse(body);
        // A body that does not parse yields an empty value instead of an error, so tests compare
        // fields without checking the parse first.
        return parsed ? *parsed.parsed : json::value{};
    }
};

inline tcp::socket connect_to(std::uint16_t port, net::io_context& io) {
    tcp::socket s(io);
    s.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    return s;
}

inline HttpReply read_reply(tcp::socket& socket, beast::flat_buffer& buffer, bool head_request = false) {
    http::response_parser<http::string_body> parser;
    // Streamed replies can exceed beast's default body limit, so the limit is lifted.
    parser.body_limit(boost::none);
    // A reply to HEAD may carry a Content-Length with no body following, so the parser is told to
    // stop after the head.
    parser.skip(head_request);
    HttpReply out;
    beast::error_code ec;
    http::read(socket, buffer, parser, ec);
    // A cut after the head is complete, such as a stream dropped mid-body, gives the status and
    // the body so far with complete set to false; a failure before the head is done throws.
    if (ec == http::error::partial_message || (ec && parser.is_header_done())) out.complete = false;
    else if (ec) throw std::runtime_error("read failed: " + ec.message());
    auto& msg = parser.get();
    out.status = msg.result_int();
    for (const auto& f : msg) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = std::move(msg.body());
    return out;
}

// Sends one request with exactly the given headers (content-length added when
// there is a body and the test gave none) and reads the reply.
inline HttpReply call(std::uint16_t port, std::string_view method, std::string_view target, Headers headers,
                      std::string body = {}) {
    net::io_context io;
    auto socket = connect_to(port, io);
    std::string head = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    bool has_length = false;
    for (const auto& [n, v] : headers) {
        head += n + ": " + v + "\r\n";
        // Transfer-Encoding counts as a length too, so a chunked body the test wrote itself does
        // not also get a Content-Length added.
        has_length = has_length || beast::iequals(n, "content-length") || beast::iequals(n, "transfer-encoding");
    }
    if (!body.empty() && !has_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "\r\n";
    net::write(socket, net::buffer(head));
    if (!body.empty()) net::write(socket, net::buffer(body));
    beast::flat_buffer buffer;
    return read_reply(socket, buffer, method == "HEAD");
}

inline Headers local_headers(Headers extra = {}) {
    // call adds no headers of its own, so Host comes first here, followed by the extras in the
    // order given.
    Headers h{{"Host", "127.0.0.1"}};
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
}

}  // namespace vorn::testing
