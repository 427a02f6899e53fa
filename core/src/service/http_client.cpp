/*
 * Puts HttpClient on top of libcurl. `CurlHttpClient` takes the request and redirect loop from
 * TransferClient and supplies only `perform`, which runs one attempt at one URL. `perform` borrows
 * an easy handle from the client's pool, sets options and headers, and points the header, body and
 * progress callbacks at a CurlAttempt that forwards to the shared Attempt. The handle goes back to
 * the pool when `perform` returns. An exception from a callback is kept in the Attempt and
 * rethrown once `curl_easy_perform` returns. libcurl's global init runs once, the first time a
 * client is made.
 */
#include "service/http_client.hpp"

#include "service/http_transfer.hpp"
#include "service/curl_share.hpp"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn::service {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A function-local static is initialised once, even with threads; a failed init is remembered, so
// every later client request returns null.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// An easy handle keeps the connections of its transfers open for the next
// one. libcurl does not share connections between threads that run at once,
// so each handle serves one request at a time and goes back to the client's
// pool afterwards.
struct CurlEasy {
    std::shared_ptr<CurlShare> share;  // outlives the handle that uses it
    // Can be null; `usable` reports that, and the pool's `take` then returns null.
    CURL* easy = curl_easy_init();
    explicit CurlEasy(std::shared_ptr<CurlShare> s) : share(std::move(s)) {}
    ~CurlEasy() {
        if (easy) curl_easy_cleanup(easy);
    }
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;
    bool usable() const { return easy != nullptr; }
};

// As many idle handles as there were requests at once lately, up to 8.
using CurlEasyPool = CurlHandlePool<CurlEasy, 8>;

// A handle from the pool for one request, with the request's header list;
// both go back (the list freed) however the request ends.
class PooledEasy {
public:
    // `handle_` is null when the pool could not make a handle; `easy()` then returns null and
    // `perform` fails before setting anything.
    explicit PooledEasy(CurlEasyPool& pool) : pool_(pool), handle_(pool.take()) {}
    ~PooledEasy() {
        // `put` resets the easy handle, which drops its pointer to the header list, before the
        // list is freed on the next line.
        if (handle_) pool_.put(std::move(handle_));
        if (headers) curl_slist_free_all(headers);
    }
    PooledEasy(const PooledEasy&) = delete;
    PooledEasy& operator=(const PooledEasy&) = delete;
    CURL* easy() const { return handle_ ? handle_->easy : nullptr; }
    // Null when there is no handle or when libcurl could not make the share; the handle then keeps
    // its own DNS and TLS caches.
    CURLSH* share() const { return handle_ ? handle_->share->get() : nullptr; }
    curl_slist* headers = nullptr;

private:
    CurlEasyPool& pool_;
    std::unique_ptr<CurlEasy> handle_;
};

// An attempt as libcurl's callbacks see it, with the activity the read
// timeout is measured against.
struct CurlAttempt {
    Attempt* attempt = nullptr;
    // `perform` calls `touch` again just before the transfer, so time spent setting options does
    // not count against the read timeout.
    SteadyClock::time_point last_activity = SteadyClock::now();
    // Byte counts from the last progress call; a change in either the download or the upload count
    // counts as activity.
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;
    void touch() { last_activity = SteadyClock::now(); }
};

// Exceptions must not cross libcurl's C frames: keep them for later and stop.
template <class F>
size_t guarded(CurlAttempt* c, F&& body) {
    // Returning 0 from a header or write callback makes libcurl abort the transfer; `perform` then
    // rethrows the kept exception.
    try {
        c->touch();
        return body();
    } catch (...) {
        c->attempt->callback_failure = std::current_exception();
        return 0;
    }
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<CurlAttempt*>(user);
    const size_t total = size * count;
    // Returning `total` tells libcurl that every byte was taken; returning 0 aborts. This is how a
    // redirect or a caller's stop ends the transfer.
    return guarded(c, [&] { return c->attempt->head_line(std::string_view(data, total)) ? total : 0; });
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
    auto* c = static_cast<CurlAttempt*>(user);
    const size_t total = size * count;
    return guarded(c, [&] { return c->attempt->body_data(std::string_view(data, total)) ? total : 0; });
}

// A nonzero return aborts the transfer; `perform` then reports a timeout because `read_timed_out`
// is set.
int on_progress(void* user, curl_off_t dlnow, curl_off_t, curl_off_t ulnow, curl_off_t) {
    auto* c = static_cast<CurlAttempt*>(user);
    const auto limit = c->attempt->options->read_timeout;
    if (limit.count() <= 0) return 0;
    if (dlnow != c->last_down || ulnow != c->last_up) {
        c->last_down = dlnow;
        c->last_up = ulnow;
        c->touch();
        return 0;
    }
    // With `read_timeout` at 30000 ms, 31 s of calls with unchanged byte counts mark the attempt
    // timed out and abort it.
    if (SteadyClock::now() - c->last_activity > limit) {
        c->attempt->read_timed_out = true;
        return 1;
    }
    return 0;
}

TransportError map_curl_error(CURLcode code, const char* detail) {
    // The error buffer's text is preferred because it is more specific; an empty buffer falls back
    // to the generic text for the code.
    std::string text = detail && *detail ? detail : curl_easy_strerror(code);
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return {TransportError::timeout, text};
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    // A TLS handshake that fails is still a connection that could not be made.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return {TransportError::connect, text};
    default: return {TransportError::other, text};
    }
}

class CurlHttpClient final : public TransferClient {
public:
    using TransferClient::TransferClient;

private:
    std::shared_ptr<CurlEasyPool> pool_ = std::make_shared<CurlEasyPool>();

    Expected<void, TransportError> perform(const HttpRequest& request, Attempt& attempt) override {
        PooledEasy h(*pool_);
        if (!h.easy()) return Unexpected<TransportError>{{TransportError::other, "curl_easy_init failed"}};
        CURL* c = h.easy();
        // Must live until `curl_easy_perform` returns. It is zeroed so that an empty text means
        // libcurl wrote nothing.
        char error_text[CURL_ERROR_SIZE] = {};
        CurlAttempt state{&attempt};

        if (h.share()) curl_easy_setopt(c, CURLOPT_SHARE, h.share());
        curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        // Keeps libcurl from using signals for its timeouts, which a client used from many threads
        // requires.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // Redirects are followed by the loop in `send_streaming` instead, where each hop is
        // checked against the redirect rule.
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps a proxy's CONNECT reply out of `head_line`, so only the server's head is parsed.
        curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
        const auto total = total_limit(request);
        // A total of 0 sets nothing: the reset handle then has no limit on the whole request.
        if (total.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
        if (wants_gzip(request)) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
        if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());

        // A GET without a body and a HEAD use libcurl's own modes. Any other method is named
        // explicitly, except POST, which is libcurl's default with POSTFIELDS. For example, DELETE
        // with a body sends that body, while PUT with an empty body sends none.
        if (request.method == "GET" && request.body.empty()) {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        } else {
            if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            if (!request.body.empty() || request.method == "POST") {
                curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
                // libcurl keeps only this pointer; `request` is the caller's and stays alive until
                // `perform` returns.
                curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            }
        }

        // Exactly the caller's headers: libcurl's own defaults are removed.
        for (const auto& [name, value] : request.headers) {
            // libcurl sends "Name;" as a header with an empty value; "Name:" with nothing after it
            // would remove the header instead.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            h.headers = curl_slist_append(h.headers, line.c_str());
        }
        // An empty "Name:" removes libcurl's default for that header whenever the caller did not
        // set it, so only the caller's headers go out.
        for (const char* name : {"Expect", "Accept", "Content-Type"}) {
            if (!has_header(request.headers, name)) h.headers = curl_slist_append(h.headers, (std::string(name) + ":").c_str());
        }
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);

        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &state);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body_data);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

        // Restarts the activity clock right before the transfer starts.
        state.touch();
        const CURLcode code = curl_easy_perform(c);
        // The caller's exception takes priority over any libcurl error code.
        if (attempt.callback_failure) std::rethrow_exception(attempt.callback_failure);
        // A redirect or a stop by the caller aborted the transfer on purpose, so libcurl's error
        // code is ignored and the attempt counts as a success.
        if (attempt.redirect_to || attempt.stopped_by_caller) return {};
        if (attempt.read_timed_out) {
            return Unexpected<TransportError>{{TransportError::timeout, "no data from the server in time"}};
        }
        if (code != CURLE_OK) return Unexpected<TransportError>{map_curl_error(code, error_text)};
        // If the transfer ended without the blank line that closes the head, the head collected so
        // far is delivered now. With no status line at all, the reply is an error.
        if (!attempt.head_delivered) {
            if (attempt.status == 0) return Unexpected<TransportError>{{TransportError::other, "no reply head"}};
            attempt.finish_head();
            if (attempt.redirect_to) return {};
        }
        return {};
    }
};

}  // namespace

// Null when libcurl's global init failed.
std::shared_ptr<HttpClient> make_curl_http_client(const HttpClientOptions& options) {
    if (!curl_ready()) return nullptr;
    return std::make_shared<CurlHttpClient>(options);
}

std::shared_ptr<HttpClient> make_system_http_client(const HttpClientOptions& options) {
    return make_curl_http_client(options);
}

}  // namespace vorn::service
