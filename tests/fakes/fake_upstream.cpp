/*
 * Implements the scripted HTTP upstream and the gzip helpers it uses. A blocking accept thread on
 * loopback starts one worker thread per connection; each worker parses requests with Beast,
 * records them under the shared mutex, asks the current script (or echo) for a ScriptedReply, and
 * writes the reply by hand so framing, gzip, gates, cuts and silence are exact. Counters for
 * connections, arrivals, hang-ups and held-up endless sends change under that mutex and are
 * signalled on one condition variable that the wait_* methods use. The destructor sets the
 * stopping flag, wakes the accept thread, shuts the sockets down and joins every worker.
 */
#include "fakes/fake_upstream.hpp"
#include "fakes/test_sockets.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <list>
#include <thread>

namespace vorn::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The flag is set under the lock, so a waiter between its check and its wait cannot miss the
// opening; notify_all wakes every waiter at once.
void Gate::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
}

// The stopping flag is never signalled on cv_, so the wait is timed at 20 ms and the flag is
// rechecked after each wake. A gate that is already open returns true even while stopping.
bool Gate::wait(const std::atomic<bool>& stopping) {
    std::unique_lock lock(mutex_);
    while (!open_) {
        if (stopping) return false;
        cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

// Names compare case-insensitively; with duplicate headers the first one in order is returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (beast::iequals(n, name)) return v;
    }
    return std::nullopt;
}

namespace {

// Wraps one zlib stream that lives across several push calls, so pieces compressed in turn form a
// single gzip stream.
class Deflater {
public:
    // Adding 16 to MAX_WBITS asks zlib for a gzip header and trailer rather than a zlib wrapper.
    Deflater() { deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY); }
    ~Deflater() { deflateEnd(&zs_); }
    // The whole input is handed to zlib at once; output is drained in 16 KiB blocks, looping while
    // a block comes back completely full, since that means deflate may still hold output.
    std::string push(std::string_view in, int flush) {
        std::string out;
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs_.avail_in = static_cast<uInt>(in.size());
        char buf[16384];
        do {
            zs_.next_out = reinterpret_cast<Bytef*>(buf);
            zs_.avail_out = sizeof buf;
            deflate(&zs_, flush);
            out.append(buf, sizeof buf - zs_.avail_out);
        } while (zs_.avail_out == 0);
        return out;
    }

private:
    z_stream zs_{};
};

}  // namespace

// The whole text becomes one finished gzip stream, trailer included.
std::string gzip_text(std::string_view text) {
    Deflater d;
    return d.push(text, Z_FINISH);
}

// All pieces share one stream: each but the last is sync-flushed, so everything sent so far
// decodes up to a byte boundary on arrival, and the last one finishes the stream. For {"a","b"}
// the first piece is a's flushed data, the second holds b and the trailer.
std::vector<std::string> gzip_pieces(const std::vector<std::string>& texts) {
    Deflater d;
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        pieces.push_back(d.push(texts[i], i + 1 == texts.size() ? Z_FINISH : Z_SYNC_FLUSH));
    }
    // An empty list still yields one piece, an empty gzip stream with header and trailer, so a
    // gzip body is never zero bytes.
    if (pieces.empty()) pieces.push_back(d.push({}, Z_FINISH));
    return pieces;
}

// The mutex guards the script, the request log, the worker and socket lists and all four counters;
// stopping is atomic and read without it.
struct FakeUpstream::Impl {
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::thread accept_thread;
    mutable std::mutex mutex;
    Script script;
    std::vector<RecordedRequest> requests;
    std::list<std::thread> workers;
    std::list<std::shared_ptr<tcp::socket>> sockets;
    std::atomic<bool> stopping{false};
    bool recording = true;
    std::size_t connections = 0;
    std::size_t hung_up = 0;
    std::size_t arrived = 0;
    std::size_t held_up = 0;
    mutable std::condition_variable changed;

    // Silent until the other side closes the connection (or the fake stops).
    void wait_for_hang_up(tcp::socket& socket) {
        // Reads and discards whatever arrives until a read fails (the peer closing gives an error)
        // or stopping is set; a blocked read is woken by the destructor's shutdown. Only a hang-up
        // seen while not stopping is counted.
        char scratch[4096];
        beast::error_code ec;
        while (!ec && !stopping) socket.read_some(net::buffer(scratch), ec);
        if (stopping) return;
        std::lock_guard lock(mutex);
        ++hung_up;
        changed.notify_all();
    }

    // Each accepted socket is held by a shared_ptr in both the worker lambda and the sockets list,
    // so the destructor can shut it down while the worker still uses it. The destructor's wake-up
    // connection ends the loop, since stopping is set first.
    void accept_loop() {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(io);
            beast::error_code ec;
            acceptor.accept(*socket, ec);
            if (ec || stopping) return;
            // Nagle's delay is turned off so small pieces leave at once instead of being merged,
            // keeping piece timing visible to the client.
            socket->set_option(tcp::no_delay(true), ec);
            std::lock_guard lock(mutex);
            ++connections;
            sockets.push_back(socket);
            workers.emplace_back([this, socket] { serve(*socket); });
        }
    }

    // Serves requests on one connection until a read fails or a reply ends it; the buffer outlives
    // each parser so bytes of a following pipelined request are kept. Bodies have no size limit
    // and headers may take up to 1 MiB.
    void serve(tcp::socket& socket) {
        beast::flat_buffer buffer;
        buffer.reserve(64 * 1024);
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(boost::none);
            parser.header_limit(1 << 20);
            beast::error_code ec;
            http::read(socket, buffer, parser, ec);
            if (ec || stopping) return;
            auto& msg = parser.get();
            RecordedRequest rec;
            rec.method = std::string(msg.method_string());
            rec.target = std::string(msg.target());
            for (const auto& f : msg) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
            rec.body = std::move(msg.body());
            // The script is copied under the lock and called outside it, so set_script from the
            // test does not race with a running call and a slow script does not block other
            // connections.
            Script current;
            {
                std::lock_guard lock(mutex);
                // Turning recording off only stops the log; arrived is still counted, so
                // wait_requests works either way.
                if (recording) requests.push_back(rec);
                ++arrived;
                changed.notify_all();
                current = script;
            }
            // An empty Script falls back to echo.
            ScriptedReply reply = current ? current(rec) : FakeUpstream::echo(rec);
            if (reply.close_without_reply) {
                socket.close(ec);
                return;
            }
            if (reply.no_reply) {
                wait_for_hang_up(socket);
                return;
            }
            // The connection moves on to the next request only when send reports a complete,
            // properly ended reply.
            if (!send(socket, reply, rec.method == "HEAD")) return;
        }
    }

    // Writes the status line and headers by hand. Returns true only when the body is fully framed
    // and the connection can carry another request; every cut, silence, gate refusal or endless
    // reply returns false.
    bool send(tcp::socket& socket, ScriptedReply& reply, bool head_request) {
        beast::error_code ec;
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
        for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
        // The pieces are copied so gzip replaces the copy and the script's reply stays as given.
        std::vector<std::string> pieces = reply.pieces;
        if (reply.gzip) {
            head += "Content-Encoding: gzip\r\n";
            pieces = gzip_pieces(pieces);
        }
        // No body may follow for HEAD, 204, 304 or any 1xx status.
        bool bodiless = head_request || reply.status == 204 || reply.status == 304 || reply.status < 200;
        if (reply.chunked && !bodiless) {
            head += "Transfer-Encoding: chunked\r\n";
        } else {
            // Without chunking the length is the sum of the (possibly compressed) pieces, e.g.
            // "ab" and "cde" give Content-Length: 5. HEAD still gets that length, only 204, 304
            // and 1xx get none.
            std::size_t total = 0;
            for (const auto& p : pieces) total += p.size();
            if (!(reply.status == 204 || reply.status == 304 || reply.status < 200)) {
                head += "Content-Length: " + std::to_string(total) + "\r\n";
            }
        }
        head += "\r\n";
        net::write(socket, net::buffer(head), ec);
        if (ec || bodiless) return !ec;
        std::string batched;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // Both limits are checked before piece i, so a value of n sends pieces 0 to n-1;
            // cut_after 2 with three pieces sends two and closes without a terminating chunk.
            if (reply.silent_after && i >= *reply.silent_after) {
                wait_for_hang_up(socket);
                return false;
            }
            if (reply.cut_after && i >= *reply.cut_after) {
                socket.shutdown(tcp::socket::shutdown_both, ec);
                socket.close(ec);
                return false;
            }
            // Every gate registered for this index is waited on; a false result means the fake is
            // stopping.
            for (auto& [index, gate] : reply.gates) {
                if (index == i && !gate->wait(stopping)) return false;
            }
            // The gap falls before every piece but the first.
            if (i > 0 && reply.piece_gap.count() > 0) std::this_thread::sleep_for(reply.piece_gap);
            std::string out;
            if (reply.chunked) {
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", pieces[i].size());
                // An empty piece is skipped in chunked mode, since a zero-size chunk would end the
                // body early.
                if (pieces[i].empty()) continue;
                out = size + pieces[i] + "\r\n";
            } else {
                out = pieces[i];
            }
            // The framed piece goes into one buffer, written after the loop in a single call.
            if (reply.one_write) {
                batched += out;
                continue;
            }
            net::write(socket, net::buffer(out), ec);
            if (ec) return false;
        }
        // A batched chunked body gets its terminator in the same write and is done; with cut_after
        // or silent_after it goes out without one and the later branches end it.
        if (!batched.empty()) {
            if (reply.chunked && !reply.cut_after && !reply.silent_after) batched += "0\r\n\r\n";
            net::write(socket, net::buffer(batched), ec);
            if (ec) return false;
            if (reply.chunked && !reply.cut_after && !reply.silent_after) return true;
        }
        if (reply.silent_after) {
            wait_for_hang_up(socket);
            return false;
        }
        // The last piece, framed as a chunk when chunked, is repeated without end.
        if (reply.endless && !pieces.empty()) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", pieces.back().size());
            const std::string again = reply.chunked ? size + pieces.back() + "\r\n" : pieces.back();
            // Written without blocking, so the moment the bridge first takes
            // nothing more (its caller does not read) is seen and counted, and
            // its hanging up is seen while the fake waits for room (a blocked
            // send under Wine is not woken by it).
            socket.non_blocking(true, ec);
            bool held = false;
            std::string_view rest = again;
            // The loop ends on stopping or on any error other than would-block, which here means
            // the bridge hung up; held_up is counted once per reply, at the first would-block.
            while (!stopping && !ec) {
                auto n = socket.write_some(net::buffer(rest), ec);
                if (ec == net::error::would_block || ec == net::error::try_again) {
                    ec = {};
                    if (!held) {
                        held = true;
                        std::lock_guard lock(mutex);
                        ++held_up;
                        changed.notify_all();
                    }
                    // Waits for the socket to take data again, then loops so stopping is rechecked
                    // between waits.
                    wait_socket_writable(socket.native_handle(), 100);
                    continue;
                }
                rest.remove_prefix(n);
                // Once a whole repeat is written, the next one starts.
                if (rest.empty()) rest = again;
            }
            if (stopping) return false;
            std::lock_guard lock(mutex);
            ++hung_up;
            changed.notify_all();
            return false;
        }
        if (reply.cut_after) {
            // Every piece went out, but the body never ends properly.
            socket.shutdown(tcp::socket::shutdown_both, ec);
            socket.close(ec);
            return false;
        }
        // The zero-size chunk ends the body, so the connection can serve another request.
        if (reply.chunked) net::write(socket, net::buffer(std::string_view("0\r\n\r\n")), ec);
        return !ec;
    }
};

// Binding port 0 on loopback lets the system choose a free port, read back before the accept
// thread starts.
FakeUpstream::FakeUpstream(Script script) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    tcp::endpoint ep(net::ip::address_v4::loopback(), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen(128);
    port_ = impl_->acceptor.local_endpoint().port();
    impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

// Order matters: stopping is set before the wake-up connection so accept_loop returns, and the
// accept thread is joined before the worker list is taken so no worker is added afterwards.
FakeUpstream::~FakeUpstream() {
    impl_->stopping = true;
    beast::error_code ec;
    // Wake the blocking accept with one last connection.
    {
        tcp::socket poke(impl_->io);
        poke.connect(tcp::endpoint(net::ip::address_v4::loopback(), port_), ec);
    }
    impl_->accept_thread.join();
    impl_->acceptor.close(ec);
    std::list<std::thread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        // Shutdown rather than close wakes workers blocked in reads or writes while the sockets
        // stay valid for them.
        for (auto& s : impl_->sockets) {
            s->shutdown(tcp::socket::shutdown_both, ec);
        }
        workers = std::move(impl_->workers);
    }
    // Workers are joined outside the lock, since they take the same mutex themselves.
    for (auto& t : workers) t.join();
}

// Only requests arriving later see the new script, since each request copies the script when it
// arrives.
void FakeUpstream::set_script(Script script) {
    std::lock_guard lock(impl_->mutex);
    impl_->script = std::move(script);
}

void FakeUpstream::set_recording(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->recording = on;
}

std::vector<RecordedRequest> FakeUpstream::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t FakeUpstream::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

// Counts are totals since construction; the predicate is checked first, so a count already reached
// returns true at once.
bool FakeUpstream::wait_hung_up(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, bound, [&] { return impl_->hung_up >= count; });
}

bool FakeUpstream::wait_held_up(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, bound, [&] { return impl_->held_up >= count; });
}

bool FakeUpstream::wait_requests(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, bound, [&] { return impl_->arrived >= count; });
}

// The body is {"method","target","size"}, size being the request body's length in bytes; each
// request header comes back with "X-Echo-" before its name, e.g. Accept becomes X-Echo-Accept. The
// reply is chunked by default.
ScriptedReply FakeUpstream::echo(const RecordedRequest& request) {
    ScriptedReply reply;
    reply.headers.emplace_back("Content-Type", "application/json");
    for (const auto& [n, v] : request.headers) reply.headers.emplace_back("X-Echo-" + n, v);
    std::string body = "{\"method\":\"" + request.method + "\",\"target\":\"" + request.target + "\",\"size\":" +
                       std::to_string(request.body.size()) + "}";
    reply.pieces.push_back(body);
    return reply;
}

// The system picks a free port for a temporary acceptor, which closes on return, leaving the port
// unused.
std::uint16_t unused_port() {
    net::io_context io;
    tcp::acceptor a(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    return a.local_endpoint().port();
}

}  // namespace vorn::testing
