#pragma once
// The HTTP client behind an interface, so callers are tested against fakes.
//
// One client is shared by many threads. It keeps its connections open between
// requests (and, on Linux, DNS answers and TLS sessions): requests one after
// another to the same host go over one connection; requests at once each have
// their own. The system proxy is honoured (http_proxy, https_proxy, no_proxy on
// Linux; the WinHTTP or Internet Options setting on Windows).
#include "util/expected.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::service {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;  // sent in this order, names exactly as given
    std::string body;
    // A limit on this whole request; 0 keeps the client's own (the shorter wins).
    std::chrono::milliseconds timeout{0};
};

struct HttpResponse {
    long status = 0;
    HeaderList headers;  // names lower-cased, in the order received
    std::string body;

    // The first header of that (lower-case) name.
    std::optional<std::string_view> header(std::string_view lower_name) const;
};

struct TransportError {
    enum Kind {
        timeout,    // connecting, a read or the whole request took too long
        connect,    // the host could not be resolved or reached
        other,      // anything else (TLS, a broken reply, a refused header)
        too_large,  // send(): the reply body is larger than the client's cap
    };
    Kind kind = other;
    std::string detail;
};

enum class RedirectRule {
    none,      // a redirect reply is returned as it is
    download,  // at most 2 redirects, only to https (or http on 127.0.0.1 / localhost)
};

struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{0};  // 0: no limit on the whole request
    std::chrono::milliseconds read_timeout{0};   // 0: none; else the longest wait for any data, head included
    RedirectRule redirects = RedirectRule::none;
    std::size_t max_body = 16u << 20;  // send() only; the streaming form leaves the size to its caller
    // Ask for gzip (when the request names no accept-encoding) and hand the
    // body on decoded; the reply's content-encoding header is then stale.
    bool gzip = false;
    // A bundle of certificates to trust instead of the system's (tests with a
    // TLS stand-in for a host); empty: the system's. Linux only.
    std::string ca_file;
};

// Streaming callbacks; returning false stops the transfer, which then counts
// as a success of the call (the caller chose to stop). An exception thrown by
// a callback ends the transfer and is rethrown from send_streaming.
using OnHead = std::function<bool(long status, const HeaderList& headers)>;
using OnData = std::function<bool(std::string_view chunk)>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // The whole reply, its body at most the client's cap (else too_large).
    virtual Expected<HttpResponse, TransportError> send(const HttpRequest& request) = 0;
    // The head first (so a caller can decide on the status before any body
    // is read), then the body in chunks as they arrive.
    virtual Expected<void, TransportError> send_streaming(const HttpRequest& request, const OnHead& on_head,
                                                          const OnData& on_data) = 0;
};

// The system's client: libcurl on Linux, WinHTTP on Windows; none when the
// library cannot be initialised.
std::shared_ptr<HttpClient> make_system_http_client(const HttpClientOptions& options);
// The libcurl client (Linux).
std::shared_ptr<HttpClient> make_curl_http_client(const HttpClientOptions& options);

// Whether the download client may follow a redirect to `url` after `visited`
// addresses (the first request included).
bool download_redirect_allowed(std::string_view url, int visited);

}  // namespace vorn::service
