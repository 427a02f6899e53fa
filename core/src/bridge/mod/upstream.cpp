#include "bridge/mod/upstream.hpp"

#include "bridge/mod/upstream_transport.hpp"
#include "util/utf8.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <zlib.h>

#include <tuple>
#include <mutex>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <unordered_map>

namespace vorn::bridge {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using net::awaitable;

std::optional<std::string_view> UpstreamReply::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (utf8::ascii_iequals(n, name)) return std::string_view(v);
    }
    return std::nullopt;
}

bool has_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (utf8::ascii_iequals(n, name)) return true;
    }
    return false;
}

bool is_cancelled(const std::shared_ptr<UpstreamCancel>& cancel) { return cancel && cancel->cancelled(); }

TransportFailure cancelled_failure() { return {TransportFailure::Kind::other, "the client went away"}; }

namespace {

// Below glibc's 64 KiB free-consolidation threshold: freeing a piece that size
// would trim the heap and shoot down TLBs on every CPU once per reply.
constexpr std::size_t kReadPiece = 32 * 1024;
constexpr std::size_t kMaxInflatePerRead = 256 * 1024;

void remove_headers(HeaderList& headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return utf8::ascii_iequals(h.first, name); });
}

struct SplitUrl {
    bool https = false;
    std::string authority;  // host[:port] as written
    std::string host;       // without brackets
    std::string port;
    std::string target;     // path and query, "/" at least
};

std::optional<SplitUrl> split_url(std::string_view url) {
    SplitUrl out;
    if (url.starts_with("https://")) {
        out.https = true;
        url.remove_prefix(8);
    } else if (url.starts_with("http://")) {
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    auto slash = url.find_first_of("/?");
    out.authority = std::string(url.substr(0, slash));
    out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    if (out.target.front() == '?') out.target.insert(0, "/");
    std::string_view auth = out.authority;
    if (auth.starts_with('[')) {
        auto close = auth.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        out.host = std::string(auth.substr(1, close - 1));
        auto rest = auth.substr(close + 1);
        if (rest.starts_with(':')) out.port = std::string(rest.substr(1));
    } else {
        auto colon = auth.rfind(':');
        out.host = std::string(auth.substr(0, colon));
        if (colon != std::string_view::npos) out.port = std::string(auth.substr(colon + 1));
    }
    if (out.port.empty()) out.port = out.https ? "443" : "80";
    if (out.host.empty()) return std::nullopt;
    return out;
}

TransportFailure failure_from(const boost::system::error_code& ec, bool connecting) {
    // Nothing but the stream's own timer cancels these operations, and a
    // composed read may report that as a plain cancellation.
    if (ec == beast::error::timeout || ec == net::error::operation_aborted) {
        return {TransportFailure::Kind::timeout, ec.message()};
    }
    if (connecting) return {TransportFailure::Kind::connect, ec.message()};
    return {TransportFailure::Kind::other, ec.message()};
}

// ---------------------------------------------------------------------------
// gzip decoding, applied to whichever transport brought the reply.

class GzipReply final : public UpstreamReply {
public:
    explicit GzipReply(std::unique_ptr<UpstreamReply> inner) : inner_(std::move(inner)) {
        status = inner_->status;
        headers = std::move(inner_->headers);
        remove_headers(headers, "content-encoding");
        remove_headers(headers, "content-length");
        zs_ = {};
        ok_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipReply() override {
        if (ok_) inflateEnd(&zs_);
    }

    awaitable<Expected<Read, TransportFailure>> read_some(std::string& out) override {
        if (!ok_) co_return Unexpected<TransportFailure>({TransportFailure::Kind::other, "gzip init"});
        for (;;) {
            if (pending_pos_ < pending_.size()) {
                // All that has arrived is decoded together, up to a bound on
                // the output of one call.
                std::size_t total = 0;
                while (pending_pos_ < pending_.size() && total < kMaxInflatePerRead) {
                    auto before = pending_pos_;
                    auto produced = inflate_some(out);
                    if (!produced) co_return Unexpected<TransportFailure>(produced.error());
                    total += *produced;
                    if (*produced == 0 && pending_pos_ == before) break;
                }
                if (total > 0) co_return Read::data;
                continue;
            }
            pending_.clear();
            pending_pos_ = 0;
            if (inner_done_) {
                if (!stream_ended_) {
                    co_return Unexpected<TransportFailure>({TransportFailure::Kind::other, "gzip body cut short"});
                }
                co_return Read::end;
            }
            auto r = co_await inner_->read_some(pending_);
            if (!r) co_return Unexpected<TransportFailure>(r.error());
            if (*r == Read::end) inner_done_ = true;
        }
    }
    bool buffered() const override { return pending_pos_ < pending_.size() || inner_done_ || inner_->buffered(); }

private:
    // Decodes at most one piece of output, so a small compressed body cannot
    // blow up into one huge allocation.
    Expected<std::size_t, TransportFailure> inflate_some(std::string& out) {
        if (stream_ended_) {
            // Bytes after the end of the last member: another member follows.
            if (inflateReset(&zs_) != Z_OK) return Unexpected<TransportFailure>({TransportFailure::Kind::other, "gzip"});
            stream_ended_ = false;
        }
        if (!piece_) piece_ = std::make_unique_for_overwrite<char[]>(kReadPiece);
        zs_.next_in = reinterpret_cast<Bytef*>(pending_.data() + pending_pos_);
        zs_.avail_in = static_cast<uInt>(pending_.size() - pending_pos_);
        zs_.next_out = reinterpret_cast<Bytef*>(piece_.get());
        zs_.avail_out = static_cast<uInt>(kReadPiece);
        int rc = inflate(&zs_, Z_NO_FLUSH);
        std::size_t produced = kReadPiece - zs_.avail_out;
        pending_pos_ = pending_.size() - zs_.avail_in;
        out.append(piece_.get(), produced);
        if (rc == Z_STREAM_END) {
            stream_ended_ = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return Unexpected<TransportFailure>({TransportFailure::Kind::other, "gzip data invalid"});
        }
        return produced;
    }

    std::unique_ptr<UpstreamReply> inner_;
    z_stream zs_;
    bool ok_ = false;
    bool inner_done_ = false;
    bool stream_ended_ = false;
    std::string pending_;
    std::size_t pending_pos_ = 0;
    std::unique_ptr<char[]> piece_;
};

std::unique_ptr<UpstreamReply> decode_if_gzip(std::unique_ptr<UpstreamReply> reply) {
    auto encoding = reply->header("content-encoding");
    if (!encoding) return reply;
    auto e = utf8::ascii_lower(utf8::trim(*encoding));
    if (e != "gzip" && e != "x-gzip") return reply;
    return std::make_unique<GzipReply>(std::move(reply));
}

// ---------------------------------------------------------------------------
// Plain HTTP on the runtime: Beast over TCP with a small pool of idle
// keep-alive connections per origin.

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
        auto fd = idle->release(ec);
        if (ec) return std::nullopt;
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

class BeastTransport {
public:
    explicit BeastTransport(UpstreamOptions options) : options_(options), pool_(std::make_shared<ConnectionPool>()) {}

    awaitable<Expected<std::unique_ptr<UpstreamReply>, TransportFailure>> send(const SplitUrl& url,
                                                                             UpstreamRequest request) {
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
                auto connected = co_await connect(stream, url);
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

private:
    awaitable<Expected<void, TransportFailure>> connect(beast::tcp_stream& stream, const SplitUrl& url) {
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
        stream.expires_after(options_.connect_timeout);
        auto [cec, ep] = co_await stream.async_connect(endpoints, net::as_tuple(net::use_awaitable));
        if (cec) co_return Unexpected<TransportFailure>(failure_from(cec, true));
        stream.socket().set_option(tcp::no_delay(true), ec);
        co_return Expected<void, TransportFailure>{};
    }

    UpstreamOptions options_;
    std::shared_ptr<ConnectionPool> pool_;
};

class Client final : public UpstreamClient {
public:
    Client(UpstreamOptions options, std::shared_ptr<UpstreamClient> system)
        : options_(options), beast_(options), system_(std::move(system)) {}

    awaitable<Expected<std::unique_ptr<UpstreamReply>, TransportFailure>> send(UpstreamRequest request) override {
        auto url = split_url(request.url);
        if (!url) co_return Unexpected<TransportFailure>({TransportFailure::Kind::other, "bad address"});
        if (!has_header(request.headers, "accept-encoding")) request.headers.emplace_back("accept-encoding", "gzip");
        // (No co_await inside a conditional expression: GCC 12 miscompiles it.)
        Expected<std::unique_ptr<UpstreamReply>, TransportFailure> reply =
            Unexpected<TransportFailure>({TransportFailure::Kind::other, "not sent"});
        if (url->https || options_.curl_for_plain_http) {
            reply = co_await system_->send(std::move(request));
        } else {
            reply = co_await beast_.send(*url, std::move(request));
        }
        if (!reply) co_return reply;
        co_return decode_if_gzip(std::move(*reply));
    }

private:
    UpstreamOptions options_;
    BeastTransport beast_;
    std::shared_ptr<UpstreamClient> system_;
};

}  // namespace

Expected<std::shared_ptr<UpstreamClient>, std::string> make_upstream_client(UpstreamOptions options) {
    auto system = make_system_transport(options);
    if (!system) return Unexpected<std::string>(std::move(system.error()));
    return std::shared_ptr<UpstreamClient>(std::make_shared<Client>(options, std::move(*system)));
}

awaitable<Expected<WholeBody, TransportFailure>> read_whole(UpstreamReply& reply, std::size_t limit) {
    WholeBody body;
    for (;;) {
        auto r = co_await reply.read_some(body.text);
        if (!r) co_return Unexpected<TransportFailure>(r.error());
        if (body.text.size() > limit) {
            body.text.resize(limit);
            body.too_large = true;
            co_return body;
        }
        if (*r == UpstreamReply::Read::end) co_return body;
    }
}

}  // namespace vorn::bridge
