#pragma once
// The bridge's client for the web service. Plain-HTTP origins (this computer
// only) are served by an Asio client on the runtime's own threads, which keeps
// the added latency to a few microseconds; https goes through the system's
// HTTP library (libcurl, WinHTTP on Windows: upstream_transport.hpp) on a
// worker thread that hands the body over through a small bounded queue, so a
// slow reader holds the transfer back instead of making the bridge buffer it.
//
// Both ask for gzip when the request names no accept-encoding and decode a
// gzip reply before anyone reads it; such a reply loses its content-encoding
// and content-length headers. Redirects are not followed: the reply goes back
// to the caller as it came.
#include "bridge/mod/reply.hpp"
#include "util/expected.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::bridge {

// Calls off an upstream request when the client it is for has gone away. The
// transport in charge names how (close its socket, stop its transfer); the
// connection the request came on says when. Both sides run on the request's
// own worker, so nothing here is locked.
class UpstreamCancel {
public:
    void cancel() {
        if (cancelled_) return;
        cancelled_ = true;
        if (auto hook = std::move(hook_)) hook();
    }
    bool cancelled() const { return cancelled_; }
    // The hook replaces any earlier one; it runs at once when already
    // cancelled. The number returned takes it off again with clear().
    std::uint64_t on_cancel(std::function<void()> hook) {
        ++serial_;
        if (cancelled_) {
            if (hook) hook();
            return serial_;
        }
        hook_ = std::move(hook);
        return serial_;
    }
    // Takes the hook off unless a later one has replaced it.
    void clear(std::uint64_t serial) {
        if (serial == serial_) hook_ = nullptr;
    }

private:
    bool cancelled_ = false;
    std::uint64_t serial_ = 0;
    std::function<void()> hook_;
};

struct UpstreamRequest {
    std::string method;
    std::string url;      // full address, e.g. "http://127.0.0.1:8080/v1/messages"
    HeaderList headers;   // sent in this order
    std::string body;
    std::shared_ptr<UpstreamCancel> cancel;  // may be empty
};

class UpstreamReply {
public:
    enum class Read { data, end };
    virtual ~UpstreamReply() = default;
    unsigned status = 0;
    HeaderList headers;  // as received, minus what decoding made wrong

    // Appends the next decoded bytes to out. `end` once the body is complete.
    virtual boost::asio::awaitable<Expected<Read, TransportFailure>> read_some(std::string& out) = 0;

    // True when the whole body has been read already: the next read_some gives
    // `end` without waiting for the network.
    virtual bool complete() const { return false; }

    // True when body bytes (or the end) have arrived but not been read yet:
    // the next read_some starts from them instead of waiting.
    virtual bool buffered() const { return false; }

    // First value of a header, matched without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct UpstreamOptions {
    std::chrono::milliseconds connect_timeout{20'000};
    // The longest pause between two reads of a reply; nothing limits a whole
    // reply, so a long stream is never cut by the bridge itself.
    std::chrono::milliseconds read_timeout{600'000};
    // Send plain-HTTP requests through the https transport as well (libcurl,
    // WinHTTP on Windows; tests run both roads).
    bool curl_for_plain_http = false;
    // A bundle of certificates to trust instead of the system's (tests with a
    // TLS stand-in for the service); empty: the system's.
    std::string ca_file;
    // Asked while a connection cannot be opened for want of descriptors; true
    // when room is being made (callers' connections are closing). Set, the
    // connect waits for room within its connect timeout; unset, it fails at once.
    std::function<bool()> make_room;
};

class UpstreamClient {
public:
    virtual ~UpstreamClient() = default;
    // Completes once the reply's status and headers have arrived.
    virtual boost::asio::awaitable<Expected<std::unique_ptr<UpstreamReply>, TransportFailure>> send(
        UpstreamRequest request) = 0;
};

// Fails only when the system's HTTP library cannot be set up; the text is its own.
Expected<std::shared_ptr<UpstreamClient>, std::string> make_upstream_client(UpstreamOptions options = {});

// Reads a whole body of at most `limit` bytes. A longer body stops the read and
// gives `too_large` (what was read stays in the text, cut at the limit).
struct WholeBody {
    std::string text;
    bool too_large = false;
};
boost::asio::awaitable<Expected<WholeBody, TransportFailure>> read_whole(UpstreamReply& reply, std::size_t limit);

}  // namespace vorn::bridge
