#pragma once
// What the HTTP client's transports share (libcurl here, WinHTTP on
// Windows): a transport makes one request to one address and feeds the reply
// through an Attempt; following redirects, the body cap and checking the
// caller's headers happen here, the same for both.
#include "service/http_client.hpp"

#include <exception>

namespace vorn::service {

bool has_header(const HeaderList& headers, std::string_view name);

// What one attempt (one address) learned.
struct Attempt {
    const HttpClientOptions* options = nullptr;
    const OnHead* on_head = nullptr;
    const OnData* on_data = nullptr;
    std::string url;
    int visited = 1;

    long status = 0;
    HeaderList headers;
    bool head_done = false;
    bool head_delivered = false;
    bool stopped_by_caller = false;
    std::optional<std::string> redirect_to;
    bool read_timed_out = false;
    std::exception_ptr callback_failure;  // a transport that runs callbacks under C frames rethrows it later

    // One line of the reply head ("HTTP/1.1 200 OK", a header, or the empty
    // line that ends it), with or without its line end. False: stop the transfer.
    bool head_line(std::string_view line);
    // Body bytes as they arrive. False: stop the transfer.
    bool body_data(std::string_view data);
    // Decides, once the head is complete, whether this reply is a redirect to
    // follow or goes to the caller. False: stop the transfer.
    bool finish_head();
};

class TransferClient : public HttpClient {
public:
    explicit TransferClient(HttpClientOptions options) : options_(options) {}
    Expected<HttpResponse, TransportError> send(const HttpRequest& request) override;
    Expected<void, TransportError> send_streaming(const HttpRequest& request, const OnHead& on_head,
                                                  const OnData& on_data) override;

protected:
    // One request to one address, redirects not followed. Success also when
    // the attempt chose to stop (a redirect to follow, the caller's choice).
    virtual Expected<void, TransportError> perform(const HttpRequest& request, Attempt& attempt) = 0;
    // The limit on the whole request: the shorter of the client's and the request's; 0: none.
    std::chrono::milliseconds total_limit(const HttpRequest& request) const;
    // Whether to ask for gzip and decode it.
    bool wants_gzip(const HttpRequest& request) const;

    HttpClientOptions options_;
};

}  // namespace vorn::service
