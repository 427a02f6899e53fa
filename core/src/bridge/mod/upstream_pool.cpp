#include "bridge/mod/upstream_pool.hpp"

#include "bridge/mod/upstream_transport.hpp"
#include "bridge/mod/connection_registry.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <mutex>
#include <tuple>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <unordered_map>
#include <vector>

namespace vorn::bridge {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using net::awaitable;

// The idle keep-alive connections, up to 32 per host and port.
class ConnectionPool {
public:
    // The idle socket is handed over to the caller's context: left on the
    // context that opened it, every read would be noticed by that worker's
    // thread and passed across to the caller's, one extra wake-up per event.
    std::optional<tcp::socket> take(const std::string& key, const net::any_io_executor& exec) {
        std::optional<tcp::socket> idle;
        {
            std::lock_guard lock(mutex_);
            auto it = idle_.find(key);
            if (it == idle_.end() || it->second.empty()) return std::nullopt;
            idle.emplace(std::move(it->second.back()));
            it->second.pop_back();
        }
        if (idle->get_executor() == exec) return idle;
        boost::system::error_code ec;
        auto protocol = idle->local_endpoint(ec).protocol();
        if (ec) return std::nullopt;
        // Windows before 8.1 and Wine cannot move a socket to another
        // completion port: it serves where it is then, one hand-off dearer.
        auto fd = idle->release(ec);
        if (ec) return idle;
        tcp::socket moved(exec);
        moved.assign(protocol, fd, ec);
        if (ec) {
#ifdef _WIN32
            ::closesocket(fd);
#else
            ::close(fd);
#endif
            return std::nullopt;
        }
        return moved;
    }
    void put(const std::string& key, tcp::socket socket) {
        std::lock_guard lock(mutex_);
        auto& list = idle_[key];
        if (list.size() < 32) list.push_back(std::move(socket));
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::vector<tcp::socket>> idle_;
};

namespace {

// Below glibc's 64 KiB free-consolidation threshold: freeing a piece that size
// would trim the heap and shoot down TLBs on every CPU once per reply.
constexpr std::size_t kReadPiece = 32 * 1024;

TransportFailure failure_from(const boost::system::error_code& ec, bool connecting) {
    // Nothing but the stream's own timer cancels these operations, and a
    // composed read may report that as a plain cancellation.
    if (ec == beast::error::timeout || ec == net::error::operation_aborted) {
        return {TransportFailure::Kind::timeout, ec.message()};
    }
    if (connecting) return {TransportFailure::Kind::connect, ec.message()};
    return {TransportFailure::Kind::other, ec.message()};
}

using Parser = http::response_parser<http::buffer_body>;

// Points a request's cancel at the connection it is using, for as long as the
// guard lives: cancelling closes the socket, which ends whatever waits on it.
class CancelHook {
public:
    CancelHook() = default;
    CancelHook(std::shared_ptr<UpstreamCancel> cancel, beast::tcp_stream& stream) : cancel_(std::move(cancel)) {
        if (cancel_) serial_ = cancel_->on_cancel([&stream] { stream.close(); });
    }
    CancelHook(CancelHook&& other) noexcept
        : cancel_(std::move(other.cancel_)), serial_(other.serial_) {}
    CancelHook& operator=(CancelHook&&) = delete;
    ~CancelHook() { release(); }
    void release() {
        if (cancel_) cancel_->clear(serial_);
        cancel_.reset();
    }

private:
    std::shared_ptr<UpstreamCancel> cancel_;
    std::uint64_t serial_ = 0;
};

class BeastReply final : public UpstreamReply {
public:
    BeastReply(beast::tcp_stream stream, beast::flat_buffer buffer, std::unique_ptr<Parser> parser,
               std::shared_ptr<ConnectionPool> pool, std::string key, std::chrono::milliseconds read_timeout,
               std::shared_ptr<UpstreamCancel> cancel)
        : stream_(std::move(stream)),
          buffer_(std::move(buffer)),
          parser_(std::move(parser)),
          pool_(std::move(pool)),
          key_(std::move(key)),
          read_timeout_(read_timeout),
          cancel_hook_(std::move(cancel), stream_) {
        // Keep parsing past the end of each chunk: all that has arrived is
        // taken in one go.
        parser_->eager(true);
        auto& head = parser_->get();
        status = head.result_int();
        for (const auto& field : head) {
            headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
    }

    // Decodes everything that has arrived already, however many chunks that
    // is, and reads from the network only when nothing has: a service that
    // sends each event as a chunk of its own usually has several waiting, and
    // they should be handled (and leave the bridge) together.
    awaitable<Expected<Read, TransportFailure>> read_some(std::string& out) override {
        for (;;) {
            std::size_t appended = 0;
            if (auto ec = parse_buffered(out, appended)) co_return Unexpected<TransportFailure>(failure_from(ec, false));
            if (parser_->is_done()) {
                release();
                co_return Read::end;
            }
            if (appended > 0) co_return Read::data;
            stream_.expires_after(read_timeout_);
            auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(kReadPiece), net::as_tuple(net::use_awaitable));
            buffer_.commit(n);
            if (ec == net::error::eof) {
                // Only a body that runs to the end of the connection may end so.
                boost::system::error_code eof;
                parser_->put_eof(eof);
                if (eof) co_return Unexpected<TransportFailure>(failure_from(eof, false));
                continue;
            }
            if (ec) co_return Unexpected<TransportFailure>(failure_from(ec, false));
        }
    }

    bool complete() const override { return parser_->is_done(); }
    bool buffered() const override { return parser_->is_done() || buffer_.size() > 0; }

private:
    // Runs the parser over the buffered bytes, appending the body bytes found.
    boost::system::error_code parse_buffered(std::string& out, std::size_t& appended) {
        while (buffer_.size() > 0 && !parser_->is_done()) {
            // Parse into a scratch piece and append what came: growing `out` by
            // a whole piece would zero-fill it for every small event.
            if (!piece_) piece_ = std::make_unique_for_overwrite<char[]>(kReadPiece);
            auto& body = parser_->get().body();
            body.data = piece_.get();
            body.size = kReadPiece;
            boost::system::error_code ec;
            auto used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            std::size_t got = kReadPiece - parser_->get().body().size;
            out.append(piece_.get(), got);
            appended += got;
            if (ec == http::error::need_more) break;     // the rest of an element is still on its way
            if (ec == http::error::need_buffer) continue;  // the scratch piece is full
            if (ec) return ec;
            if (used == 0 && got == 0) break;
        }
        return {};
    }

    void release() {
        if (released_) return;
        released_ = true;
        cancel_hook_.release();
        if (parser_->keep_alive() && buffer_.size() == 0 && stream_.socket().is_open()) {
            stream_.expires_never();
            pool_->put(key_, stream_.release_socket());
        }
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::unique_ptr<Parser> parser_;
    std::shared_ptr<ConnectionPool> pool_;
    std::string key_;
    std::chrono::milliseconds read_timeout_;
    std::unique_ptr<char[]> piece_;
    bool released_ = false;
    CancelHook cancel_hook_;  // last: it points at stream_
};

// Opens a new connection: a literal address or localhost without asking the
// resolver, any other name through it. A cancel ends it wherever it waits:
// the next address is not tried for a request nobody waits for.
awaitable<Expected<void, TransportFailure>> connect(beast::tcp_stream& stream, const UpstreamAddress& url,
                                                   const UpstreamOptions& options,
                                                   const std::shared_ptr<UpstreamCancel>& cancel) {
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code ec;
    auto port = static_cast<unsigned short>(std::stoul(url.port));
    auto literal = net::ip::make_address(url.host, ec);
    if (!ec) {
        endpoints.emplace_back(literal, port);
    } else if (url.host == "localhost") {
        endpoints.emplace_back(net::ip::address_v4::loopback(), port);
        endpoints.emplace_back(net::ip::address_v6::loopback(), port);
    } else {
        tcp::resolver resolver(co_await net::this_coro::executor);
        auto [rec, results] = co_await resolver.async_resolve(url.host, url.port, net::as_tuple(net::use_awaitable));
        if (rec) co_return Unexpected<TransportFailure>({TransportFailure::Kind::connect, rec.message()});
        for (const auto& r : results) endpoints.push_back(r.endpoint());
    }
    stream.expires_after(options.connect_timeout);
    boost::system::error_code cec = net::error::host_not_found;
    for (const auto& endpoint : endpoints) {
        if (is_cancelled(cancel)) co_return Unexpected<TransportFailure>(cancelled_failure());
        stream.socket().close(ec);
        // Opened here rather than by the connect, so a shortage of descriptors
        // shows as itself; the caller already holds its own connection, and
        // idle ones give way to it.
        stream.socket().open(endpoint.protocol(), cec);
        // Short of one, it waits for room as for a slow connect: connections
        // that carry no request, or whose callers hold them up, close to make
        // it (a quick look again), and others may end or come to wait on their
        // callers meanwhile (a slower one).
        auto give_up_at = std::chrono::steady_clock::now() + options.connect_timeout;
        while (out_of_descriptors(cec) && options.make_room && !is_cancelled(cancel) &&
               std::chrono::steady_clock::now() < give_up_at) {
            auto gap = options.make_room() ? std::chrono::milliseconds(5) : std::chrono::milliseconds(50);
            net::steady_timer pause(co_await net::this_coro::executor, gap);
            co_await pause.async_wait(net::as_tuple(net::use_awaitable));
            stream.socket().open(endpoint.protocol(), cec);
        }
        if (is_cancelled(cancel)) co_return Unexpected<TransportFailure>(cancelled_failure());
        if (cec) continue;
        std::tie(cec) = co_await stream.async_connect(endpoint, net::as_tuple(net::use_awaitable));
        if (is_cancelled(cancel)) co_return Unexpected<TransportFailure>(cancelled_failure());
        // Out of time or cancelled ends the whole connect, as any success does.
        if (!cec || cec == beast::error::timeout || cec == net::error::operation_aborted) break;
    }
    if (cec) co_return Unexpected<TransportFailure>(failure_from(cec, true));
    stream.socket().set_option(tcp::no_delay(true), ec);
    co_return Expected<void, TransportFailure>{};
}

}  // namespace

PooledHttpTransport::PooledHttpTransport(UpstreamOptions options)
    : options_(options), pool_(std::make_shared<ConnectionPool>()) {}

awaitable<Expected<std::unique_ptr<UpstreamReply>, TransportFailure>> PooledHttpTransport::send(
    const UpstreamAddress& url, UpstreamRequest request) {
    http::request<http::string_body> req;
    auto verb = http::string_to_verb(request.method);
    if (verb == http::verb::unknown) {
        req.method_string(request.method);
    } else {
        req.method(verb);
    }
    req.target(url.target);
    req.version(11);
    req.set(http::field::host, url.authority);
    for (auto& [name, value] : request.headers) req.insert(name, value);
    bool head_request = verb == http::verb::head;
    if (!request.body.empty() || verb == http::verb::post || verb == http::verb::put ||
        verb == http::verb::patch) {
        req.content_length(request.body.size());
    }
    req.body() = std::move(request.body);
    std::string key = url.host + ":" + url.port;
    auto cancel = std::move(request.cancel);

    for (int attempt = 0; attempt < 2; ++attempt) {
        if (is_cancelled(cancel)) co_return Unexpected<TransportFailure>(cancelled_failure());
        auto exec = co_await net::this_coro::executor;
        std::optional<tcp::socket> pooled = attempt == 0 ? pool_->take(key, exec) : std::nullopt;
        beast::tcp_stream stream(exec);
        CancelHook hook(cancel, stream);
        if (pooled) {
            stream.socket() = std::move(*pooled);
        } else {
            auto connected = co_await connect(stream, url, options_, cancel);
            if (!connected) co_return Unexpected<TransportFailure>(connected.error());
        }
        stream.expires_after(options_.read_timeout);
        auto [wec, wn] = co_await http::async_write(stream, req, net::as_tuple(net::use_awaitable));
        if (wec) {
            if (pooled) continue;  // an idle connection the server had closed
            co_return Unexpected<TransportFailure>(failure_from(wec, false));
        }
        beast::flat_buffer buffer;
        buffer.reserve(kReadPiece);  // read in large pieces, not 512 bytes at a time
        auto parser = std::make_unique<Parser>();
        parser->header_limit(256 * 1024);
        parser->body_limit(boost::none);
        if (head_request) parser->skip(true);
        boost::system::error_code rec;
        for (;;) {
            stream.expires_after(options_.read_timeout);
            auto [ec, n] = co_await http::async_read_header(stream, buffer, *parser,
                                                            net::as_tuple(net::use_awaitable));
            rec = ec;
            if (ec) break;
            auto code = parser->get().result_int();
            if (code >= 200 || code == 101) break;
            // An interim reply: the real one follows on the same connection.
            parser = std::make_unique<Parser>();
            parser->header_limit(256 * 1024);
            parser->body_limit(boost::none);
            if (head_request) parser->skip(true);
        }
        if (rec) {
            if (pooled && buffer.size() == 0 &&
                (rec == http::error::end_of_stream || rec == net::error::connection_reset ||
                 rec == net::error::eof)) {
                continue;
            }
            co_return Unexpected<TransportFailure>(failure_from(rec, false));
        }
        if (is_cancelled(cancel)) co_return Unexpected<TransportFailure>(cancelled_failure());
        hook.release();
        std::unique_ptr<UpstreamReply> reply =
            std::make_unique<BeastReply>(std::move(stream), std::move(buffer), std::move(parser), pool_, key,
                                         options_.read_timeout, cancel);
        co_return reply;
    }
    co_return Unexpected<TransportFailure>({TransportFailure::Kind::other, "connection closed"});
}

}  // namespace vorn::bridge
