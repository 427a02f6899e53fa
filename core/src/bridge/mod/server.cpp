#include "bridge/mod/server.hpp"

#include "bridge/mod/checks.hpp"
#include "bridge/mod/handler.hpp"
#include "bridge/mod/socket_options.hpp"
#include "runtime/runtime.hpp"
#include "util/utf8.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace vorn::bridge {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using net::awaitable;

void bridge_log(const BridgeShared& shared, std::string line) {
    if (shared.log_sink) shared.log_sink(std::move(line));
}

BridgeReply bridge_identity(const BridgeShared& shared) {
    json::object body;
    body["name"] = "vorn-bridge";
    body["version"] = shared.version;
    body["upstream"] = shared.upstream;
    return json_response(200, body);
}

namespace {

constexpr std::string_view kIdentityPath = "/vorn/bridge";
constexpr std::size_t kReadSize = 32 * 1024;

bool status_has_no_body(unsigned status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

void set_fields(http::fields& fields, const HeaderList& headers) {
    for (const auto& [name, value] : headers) fields.insert(name, value);
}

// The status line and header fields as Beast would send them.
std::string head_text(http::response<http::empty_body>& res) {
    http::response_serializer<http::empty_body> serializer(res);
    serializer.split(true);
    std::string out;
    beast::error_code ec;
    while (!ec && !serializer.is_header_done()) {
        serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
            std::size_t taken = 0;
            for (auto b : beast::buffers_range_ref(buffers)) {
                out.append(static_cast<const char*>(b.data()), b.size());
                taken += b.size();
            }
            serializer.consume(taken);
        });
    }
    return out;
}

// One write of a chunked body: optionally the head before it, a piece in
// chunk framing, optionally the final chunk after it.
class ChunkWrite {
public:
    ChunkWrite(std::string_view head, std::string_view piece, bool last) {
        if (!head.empty()) buffers_.emplace_back(head.data(), head.size());
        if (!piece.empty()) {
            auto n = std::snprintf(size_line_, sizeof size_line_, "%zx\r\n", piece.size());
            buffers_.emplace_back(size_line_, static_cast<std::size_t>(n));
            buffers_.emplace_back(piece.data(), piece.size());
            buffers_.emplace_back("\r\n", 2);
        }
        if (last) buffers_.emplace_back("0\r\n\r\n", 5);
    }
    ChunkWrite(const ChunkWrite&) = delete;  // the buffers point into the object
    ChunkWrite& operator=(const ChunkWrite&) = delete;
    const std::vector<net::const_buffer>& buffers() const { return buffers_; }

private:
    char size_line_[24];
    std::vector<net::const_buffer> buffers_;
};

// Writes one reply. Returns whether the connection may carry another request.
// A write that fails (the caller gone, or taking nothing for too long) calls
// off the upstream request the reply comes from.
awaitable<bool> write_reply(Connection& conn, BridgeReply& reply, bool head_request, bool keep_alive,
                            UpstreamCancel* upstream = nullptr) {
    auto failed = [upstream] {
        if (upstream) upstream->cancel();
        return false;
    };
    bool no_body = head_request || status_has_no_body(reply.status);
    http::response<http::empty_body> res;
    res.result(reply.status);
    set_fields(res, reply.headers);
    res.keep_alive(keep_alive);
    if (!reply.stream) {
        // A HEAD answer names the length its GET would have had.
        if (!status_has_no_body(reply.status)) res.content_length(reply.body.size());
        std::string head = head_text(res);
        std::array<net::const_buffer, 2> out{net::buffer(head),
                                             net::buffer(no_body ? std::string_view() : std::string_view(reply.body))};
        auto ec = co_await write_all(conn, out);
        co_return !ec && keep_alive;
    }

    if (!no_body) res.chunked(true);
    std::string head = head_text(res);
    // When the first piece can be made from what has already arrived (the
    // upstream usually sends its head and first event together), the head
    // leaves with it: the client is woken once, not for a head alone. A source
    // that would have to wait gets its head sent at once, so a slow upstream
    // never holds the status back.
    bool head_pending = !no_body && reply.stream->ready();
    if (!head_pending) {
        if (co_await write_all(conn, net::buffer(head))) co_return failed();
        if (no_body) co_return keep_alive;
    }
    std::string piece;
    for (;;) {
        piece.clear();
        auto next = co_await reply.stream->next(piece);
        if (next == BodySource::Next::cut) {
            // Leave the body without its last chunk: the client must not take a
            // cut body for a whole one.
            if (head_pending) co_await write_all(conn, net::buffer(head));
            beast::error_code ignored;
            conn.stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            conn.stream.close();
            co_return false;
        }
        if (next == BodySource::Next::piece && piece.empty()) continue;
        // The last piece and the final chunk go out together.
        bool last = next == BodySource::Next::end || reply.stream->ends_next();
        ChunkWrite out(head_pending ? std::string_view(head) : std::string_view(),
                       next == BodySource::Next::piece ? std::string_view(piece) : std::string_view(), last);
        head_pending = false;
        if (co_await write_all(conn, out.buffers())) co_return failed();
        if (last) co_return keep_alive;
    }
}

// Answers a request that will not be read whole, and closes the connection
// once what the caller still sends has been taken in for a short while, so
// the caller reads the answer instead of a reset.
awaitable<void> answer_unread(Connection& conn, BridgeReply& reply, bool head_request) {
    co_await write_reply(conn, reply, head_request, false);
    co_await drain_and_close(conn);
}

// A request whose framing or Host the parser let pass but HTTP/1.1 forbids.
std::optional<BridgeReply> refuse_faulty_framing(const http::request_header<>& head) {
    std::vector<std::string_view> transfer_encodings;
    for (const auto& field : head) {
        if (field.name() == http::field::transfer_encoding) transfer_encodings.push_back(field.value());
    }
    auto status = framing_refusal(head.count(http::field::host), transfer_encodings, head.version() < 11);
    if (!status) return std::nullopt;
    if (*status == 501) return error_body(501, "请求用了不支持的传输编码。", "invalid_request_error");
    return error_body(*status, "请求的格式不对。", "invalid_request_error");
}

HeaderList header_list(const http::fields& fields) {
    HeaderList list;
    for (const auto& f : fields) list.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return list;
}

// Reads a request head. A kept-alive connection may idle before the head's
// first byte arrives; from then on (and from the start on a new connection)
// the whole head must come within its own deadline, so a caller that trickles
// bytes cannot hold the connection. Returns the read's error and byte count.
awaitable<std::pair<beast::error_code, std::size_t>> read_request_head(Connection& conn, beast::flat_buffer& buffer,
                                                                      http::request_parser<http::string_body>& parser,
                                                                      bool kept_alive) {
    auto& stream = conn.stream;
    const auto& timeouts = conn.timeouts();
    conn.wait_on(ConnectionWait::On::request);
    if (kept_alive && buffer.size() == 0) {
        stream.expires_after(timeouts.keep_alive_idle);
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kReadSize), net::as_tuple(net::use_awaitable));
        if (ec) co_return std::pair{ec, std::size_t{0}};
        buffer.commit(n);
    }
    stream.expires_after(timeouts.request_head);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, net::as_tuple(net::use_awaitable));
    stream.expires_never();
    conn.wait_on(ConnectionWait::On::nothing);
    co_return std::pair{ec, n};
}

// How reading a request body ended.
enum class BodyEnd { whole, too_large, malformed, out_of_time, gone };

BodyEnd body_end(const beast::error_code& ec) {
    if (!ec) return BodyEnd::whole;
    if (ec == http::error::body_limit) return BodyEnd::too_large;
    // The caller closed or broke the connection before its body was whole.
    if (ec == http::error::partial_message || ec == http::error::end_of_stream) return BodyEnd::gone;
    if (ec.category() == beast::error_code(http::error::bad_chunk).category()) return BodyEnd::malformed;
    return BodyEnd::gone;
}

// Reads the rest of a request. Each piece of the body must follow the one
// before within the pause bound, and the whole body must come within its own
// bound, so a caller that trickles bytes cannot hold the connection. Only a
// cancelled read is left for the deadline to end: the connection stays open
// for the answer.
awaitable<BodyEnd> read_request_body(Connection& conn, beast::flat_buffer& buffer,
                                     http::request_parser<http::string_body>& parser) {
    if (parser.is_done()) co_return BodyEnd::whole;
    const auto& timeouts = conn.timeouts();
    auto whole_by = std::chrono::steady_clock::now() + timeouts.request_body;
    CallerDeadline deadline(conn.stream.get_executor());
    conn.wait_on(ConnectionWait::On::caller);
    beast::error_code ec;
    while (!ec && !parser.is_done()) {
        deadline.arm(std::min(std::chrono::steady_clock::now() + timeouts.body_pause, whole_by));
        std::tie(ec, std::ignore) = co_await http::async_read_some(conn.stream.socket(), buffer, parser, deadline.token());
    }
    conn.wait_on(ConnectionWait::On::nothing);
    if (conn.given_up()) co_return BodyEnd::gone;
    if (ec && deadline.passed()) co_return BodyEnd::out_of_time;
    co_return body_end(ec);
}

awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<BridgeShared> shared) {
    Connection conn(std::move(socket), shared->connections, shared->timeouts);
    auto& stream = conn.stream;
    // Beast reads as much as the buffer has room for; without room reserved it
    // would fetch a 40 KB request 512 bytes per system call.
    beast::flat_buffer buffer;
    buffer.reserve(kReadSize);
    for (bool kept_alive = false;; kept_alive = true) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHeader));
        parser.body_limit(kMaxRequestBody);
        auto [hec, hn] = co_await read_request_head(conn, buffer, parser, kept_alive);
        if (hec) {
            // Out of time, given up for a newer caller, or gone: nothing to answer.
            if (hec == beast::error::timeout || conn.given_up()) co_return;
            if (hec == http::error::body_limit) {
                // A declared length over the limit is refused before any of the
                // body is read, after the same caller checks as any request.
                auto reply = refuse_foreign_caller(header_list(parser.get())).value_or(body_too_large());
                co_await answer_unread(conn, reply, false);
            } else if (hec == http::error::header_limit) {
                auto reply = error_body(431, "请求头太大了。", "invalid_request_error");
                co_await answer_unread(conn, reply, false);
            } else if (hec != http::error::end_of_stream && hec != net::error::eof && hn > 0) {
                auto reply = error_body(400, "请求的格式不对。", "invalid_request_error");
                co_await answer_unread(conn, reply, false);
            }
            co_return;
        }
        auto& head = parser.get();
        bool head_request = head.method() == http::verb::head;
        std::string target(head.target());
        HeaderList headers = header_list(head);

        // Framing comes first: it holds for the identity address as well.
        std::optional<BridgeReply> early = refuse_faulty_framing(head);
        if (!early && target_path(target) != kIdentityPath) {
            early = refuse_foreign_caller(headers);
        } else if (!early && head.method() != http::verb::get && !head_request) {
            early = error_body(405, "这个地址只支持 GET。", "invalid_request_error");
            early->headers.emplace_back("allow", "GET, HEAD");
        }
        if (early) {
            // The body of a refused request is never read, so the connection
            // cannot carry another request.
            co_await answer_unread(conn, *early, head_request);
            co_return;
        }

        if (auto expect = head[http::field::expect]; utf8::ascii_iequals(utf8::trim(expect), "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            if (co_await write_all(conn, net::buffer(kContinue))) co_return;
        }
        switch (co_await read_request_body(conn, buffer, parser)) {
            case BodyEnd::whole:
                break;
            case BodyEnd::gone:
                // Nobody is left to answer, and nothing goes to the web service.
                co_return;
            case BodyEnd::too_large: {
                auto reply = body_too_large();
                co_await answer_unread(conn, reply, head_request);
                co_return;
            }
            case BodyEnd::malformed: {
                auto reply = error_body(400, "请求体的格式不对。", "invalid_request_error");
                co_await answer_unread(conn, reply, head_request);
                co_return;
            }
            case BodyEnd::out_of_time: {
                auto reply = error_body(408, "请求发得太慢了。", "invalid_request_error");
                co_await answer_unread(conn, reply, head_request);
                co_return;
            }
        }
        bool keep_alive = parser.get().keep_alive();
        auto request = parser.release();

        BridgeReply reply;
        if (target_path(target) == kIdentityPath) {
            reply = bridge_identity(*shared);
            if (!co_await write_reply(conn, reply, head_request, keep_alive)) co_return;
            continue;
        }
        auto cancel = std::make_shared<UpstreamCancel>();
        ClientWatch watch(stream.socket(), cancel);
        IncomingRequest incoming{std::string(request.method_string()), std::move(target), std::move(headers),
                                 std::move(request.body()), cancel};
        reply = co_await handle_bridge_request(shared, std::move(incoming));
        bool again = co_await write_reply(conn, reply, head_request, keep_alive, cancel.get());
        watch.stop();
        if (!again) co_return;
    }
}

// Beyond the accepted connection itself, a request needs a descriptor for its
// upstream connection; a few to spare also serve callers that come together.
constexpr std::size_t kGivenUpAtOnce = 8;

class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(tcp::acceptor acceptor, std::shared_ptr<BridgeShared> shared, runtime::Runtime& rt)
        : acceptor_(std::move(acceptor)), shared_(std::move(shared)), runtime_(rt) {}

    // Dropping the listener stops accepting; connections in progress finish.
    ~Listener() = default;

    void stop() {
        net::post(acceptor_.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            self->acceptor_.close(ignored);
        });
    }

    awaitable<void> run() {
        auto self = shared_from_this();
        for (;;) {
            // Each connection lives on one worker from accept to close.
            auto [ec, socket] =
                co_await acceptor_.async_accept(runtime_.next_context(), net::as_tuple(net::use_awaitable));
            if (ec == net::error::operation_aborted || !acceptor_.is_open()) co_return;
            if (ec) {
                // Out of descriptors: connections that carry no request, or
                // wait on callers that hold them up, make room, so a caller
                // with a request is still answered. Otherwise (or when none
                // wait) pause instead of spinning.
                bool made_room = out_of_descriptors(ec) && shared_->connections.close_most_stalled(kGivenUpAtOnce) > 0;
                net::steady_timer timer(acceptor_.get_executor(), made_room ? std::chrono::milliseconds(5)
                                                                            : std::chrono::milliseconds(50));
                co_await timer.async_wait(net::as_tuple(net::use_awaitable));
                continue;
            }
            make_uninheritable(socket.native_handle());
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            limit_unsent(socket.native_handle());
            auto executor = socket.get_executor();
            runtime_.spawn_on(executor, serve_connection(std::move(socket), shared_));
        }
    }

private:
    tcp::acceptor acceptor_;
    std::shared_ptr<BridgeShared> shared_;
    runtime::Runtime& runtime_;
};

// Owned by the bridge state; dropping it is the shutdown signal.
struct RunningServer {
    std::shared_ptr<Listener> listener;
    ~RunningServer() {
        if (listener) listener->stop();
    }
};

}  // namespace

Result<std::string> start_bridge_with(service::BridgeState& state, runtime::Runtime& runtime, BridgeSettings settings,
                                      std::optional<std::uint16_t> preferred) {
    std::lock_guard lock(state.start_lock);
    if (state.running) {
        return "http://127.0.0.1:" + std::to_string(state.port.load()) + "/v1";
    }
    auto ports = candidate_ports(settings.ports, preferred);
    auto upstream = upstream_base(settings.origin);
    if (!upstream) return fail(upstream.error());
    auto shared = std::make_shared<BridgeShared>();
    // A request short of a descriptor for its upstream connection is served
    // like a caller short of one to be accepted: idle connections make room.
    settings.upstream.make_room = [weak = std::weak_ptr<BridgeShared>(shared)] {
        auto alive = weak.lock();
        return alive && alive->connections.close_most_stalled(kGivenUpAtOnce) > 0;
    };
    auto client = make_upstream_client(settings.upstream);
    if (!client) return fail("io", "转换服务没有启动起来（" + client.error() + "）。");

    shared->upstream = std::move(*upstream);
    shared->version = std::move(settings.version);
    shared->client = std::move(*client);
    shared->log_sink = std::move(settings.log_sink);
    shared->timeouts = settings.timeouts;

    std::string last_error;
    std::optional<tcp::acceptor> acceptor;
    std::uint16_t bound = 0;
    for (auto port : ports) {
        auto opened = open_loopback_listener(runtime.context(), port);
        if (!opened) {
            last_error = opened.error();
            continue;
        }
        tcp::acceptor a = std::move(*opened);
        beast::error_code ec;
        auto local = a.local_endpoint(ec);
        bound = ec ? port : local.port();
        acceptor.emplace(std::move(a));
        break;
    }
    if (!acceptor) {
        return fail("io", "转换服务没有启动起来：本机的端口都被占用了（" + last_error + "）。");
    }

    auto listener = std::make_shared<Listener>(std::move(*acceptor), shared, runtime);
    runtime.spawn(listener->run());
    state.port.exchange(bound);
    if (settings.program_log) settings.program_log("本机转换服务已启动，端口 " + std::to_string(bound));
    auto running = std::make_shared<RunningServer>();
    running->listener = std::move(listener);
    state.server = std::move(running);
    state.running = true;
    return "http://127.0.0.1:" + std::to_string(bound) + "/v1";
}

}  // namespace vorn::bridge
