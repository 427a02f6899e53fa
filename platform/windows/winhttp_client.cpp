// The HTTP client on WinHTTP: the Windows form of the libcurl client, with
// the same redirects, body cap, timeouts and error kinds (the shared part is
// TransferClient). WinHTTP's own decompression is not used (Wine refuses it):
// gzip is decoded with zlib.
#include "service/http_client.hpp"
#include "service/http_transfer.hpp"
#include "util/utf8.hpp"

#include "windows/winhttp_session.hpp"

#include <zlib.h>

namespace vorn::service {
namespace {

using platform::win::WinHttpError;
using platform::win::WinHttpFailure;
using platform::win::WinHttpSession;
using SteadyClock = std::chrono::steady_clock;

// The size asked of each body read and the size of the decoder's output buffer, so one inflate
// step hands on at most 64 KiB.
constexpr std::size_t kReadPiece = 64 * 1024;

// WinHTTP failure kinds map one to one onto transport error kinds, and the detail text is kept.
TransportError transport_error(const WinHttpError& e) {
    switch (e.kind) {
    case WinHttpFailure::timeout: return {TransportError::timeout, e.detail};
    case WinHttpFailure::connect: return {TransportError::connect, e.detail};
    case WinHttpFailure::other: break;
    }
    return {TransportError::other, e.detail};
}

// gzip decoding of a body that arrives in pieces; members may follow one another.
class GzipDecoder {
public:
    // Adding 16 to MAX_WBITS makes zlib expect a gzip wrapper; if setup fails, ok_ stays false and
    // every feed call reports the data as not gzip.
    GzipDecoder() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
    ~GzipDecoder() {
        if (ok_) inflateEnd(&z_);
    }
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    // Hands the decoded bytes to `sink`; false when the data is not gzip or the
    // sink stopped (`stopped` tells which).
    template <class Sink>
    bool feed(std::string_view in, Sink&& sink, bool& stopped) {
        if (!ok_) return false;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        while (z_.avail_in > 0) {
            // A member ended on an earlier pass and input is left, so the stream is reset and the
            // next gzip member decodes into the same output.
            if (ended_) {
                if (inflateReset(&z_) != Z_OK) return false;
                ended_ = false;
            }
            z_.next_out = reinterpret_cast<Bytef*>(out_);
            z_.avail_out = sizeof out_;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return false;
            }
            const std::size_t produced = sizeof out_ - z_.avail_out;
            if (produced > 0 && !sink(std::string_view(out_, produced))) {
                stopped = true;
                return false;
            }
            // Z_BUF_ERROR with nothing produced means zlib made no progress on what is left, so
            // the loop stops rather than spinning.
            if (rc == Z_BUF_ERROR && produced == 0) break;
        }
        return true;
    }
    // True only when the last member seen has ended; a body cut inside a member leaves it false.
    bool complete() const { return ended_; }

private:
    z_stream z_{};
    bool ok_ = false;
    bool ended_ = false;
    char out_[kReadPiece];
};

class WinHttpClient final : public TransferClient {
public:
    WinHttpClient(HttpClientOptions options, std::shared_ptr<WinHttpSession> session)
        : TransferClient(options), session_(std::move(session)) {}

private:
    Expected<void, TransportError> perform(const HttpRequest& request, Attempt& attempt) override {
        const auto total = total_limit(request);
        // Without a total limit the deadline is the clock's maximum, so timed_out never fires.
        const auto deadline = total.count() > 0 ? SteadyClock::now() + total : SteadyClock::time_point::max();
        // Each wait is bounded by the read timeout and by what is left of the
        // whole request's time, checked again after every step.
        auto bounded = [&](std::chrono::milliseconds wait) {
            if (total.count() <= 0) return wait;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            // At least 1 ms is kept, since a wait of 0 means no limit to WinHTTP. Example: a total
            // of 10 s with 3 s left and a read timeout of 5 s gives 3 s; a read timeout of 0 also
            // gives the 3 s left.
            if (left.count() < 1) left = std::chrono::milliseconds(1);
            return wait.count() > 0 && wait < left ? wait : left;
        };
        auto timed_out = [&] { return SteadyClock::now() >= deadline; };
        auto timeout_error = [] {
            return Unexpected<TransportError>{{TransportError::timeout, "the request took too long"}};
        };
        auto failure = [&](const WinHttpError& e) {
            // A WinHTTP timeout before the overall deadline, with a read timeout set, is the read
            // timeout running out and is reported as such.
            if (e.kind == WinHttpFailure::timeout && !timed_out() && options_.read_timeout.count() > 0) {
                return Unexpected<TransportError>{{TransportError::timeout, "no data from the server in time"}};
            }
            return Unexpected<TransportError>{transport_error(e)};
        };

        auto opened = session_->open_request(request.method, request.url,
                                             {bounded(options_.connect_timeout), bounded(options_.read_timeout)});
        if (!opened) return Unexpected<TransportError>{transport_error(opened.error())};
        HINTERNET handle = opened->request.get();
        const bool gzip = wants_gzip(request);
        HeaderList headers = request.headers;
        // Gzip is only asked for when the request wants it, and only then is a gzip reply decoded
        // below.
        if (gzip) headers.emplace_back("Accept-Encoding", "gzip");
        if (auto added = platform::win::add_headers(handle, headers); !added) {
            return Unexpected<TransportError>{{TransportError::other, "invalid header"}};
        }
        if (auto sent = platform::win::send_and_receive(handle, request.body); !sent) {
            if (timed_out()) return timeout_error();
            return failure(sent.error());
        }
        auto lines = platform::win::reply_head_lines(handle);
        if (!lines) return failure(lines.error());
        for (const auto& line : *lines) attempt.head_line(line);
        // The empty line ends the head; when the attempt declines it, no body is read and the
        // attempt ends without error.
        if (!attempt.head_line("")) return {};
        if (request.method == "HEAD") return {};

        bool decode = false;
        if (gzip) {
            // Each content-encoding header overwrites decode, so the last one decides; any other
            // coding leaves the body as it came.
            for (const auto& [name, value] : attempt.headers) {
                if (name != "content-encoding") continue;
                const auto coding = utf8::ascii_lower(utf8::trim(value));
                decode = coding == "gzip" || coding == "x-gzip";
            }
        }
        GzipDecoder decoder;
        platform::win::BodyReader body(handle);
        for (;;) {
            if (timed_out()) return timeout_error();
            if (total.count() > 0) {
                // With a total limit, the read timeouts are shrunk before each read to the time
                // that is left, so a slow trickle cannot outlast the deadline.
                const auto wait = static_cast<int>(bounded(options_.read_timeout).count());
                ::WinHttpSetTimeouts(handle, 0, 0, wait, wait);
            }
            auto piece = body.read_some(kReadPiece);
            if (!piece) {
                if (timed_out()) return timeout_error();
                return failure(piece.error());
            }
            // An empty piece is the end of the body.
            if (piece->empty()) break;
            if (!decode) {
                if (!attempt.body_data(*piece)) return {};
                continue;
            }
            bool stopped = false;
            // Decoded bytes go to the attempt as they appear; a false from body_data stops
            // decoding and, as on the plain path, ends without error.
            if (!decoder.feed(*piece, [&](std::string_view out) { return attempt.body_data(out); }, stopped)) {
                if (stopped) return {};
                return Unexpected<TransportError>{{TransportError::other, "gzip data invalid"}};
            }
        }
        // The body ended inside a gzip member, for example when the connection closed after half
        // the compressed data.
        if (decode && !decoder.complete()) {
            return Unexpected<TransportError>{{TransportError::other, "gzip body cut short"}};
        }
        return {};
    }

    std::shared_ptr<WinHttpSession> session_;
};

}  // namespace

std::shared_ptr<HttpClient> make_system_http_client(const HttpClientOptions& options) {
    auto session = WinHttpSession::open();
    // No client when the WinHTTP session cannot be opened.
    if (!session) return nullptr;
    return std::make_shared<WinHttpClient>(options, std::move(*session));
}

}  // namespace vorn::service
