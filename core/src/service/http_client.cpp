#include "service/http_client.hpp"

#include "util/utf8.hpp"

#include <boost/url.hpp>
#include <curl/curl.h>

#include <exception>

namespace vorn::service {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (utf8::ascii_iequals(n, name)) return true;
    }
    return false;
}

bool has_control_break(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

std::optional<std::string> resolve_location(const std::string& base, std::string_view location) {
    auto base_url = boost::urls::parse_uri(base);
    auto ref = boost::urls::parse_uri_reference(location);
    if (!base_url || !ref) return std::nullopt;
    boost::urls::url dest;
    if (auto r = boost::urls::resolve(*base_url, *ref, dest); !r) return std::nullopt;
    dest.remove_fragment();
    return std::string(dest.buffer());
}

// The scheme, host and port of an address, to tell whether a redirect leaves
// the site (credentials are then not sent along).
std::string site_of(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return {};
    return utf8::ascii_lower(parsed->scheme()) + "://" + utf8::ascii_lower(parsed->encoded_host()) + ":" +
           std::string(parsed->port());
}

bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct CurlHandle {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle() {
        if (headers) curl_slist_free_all(headers);
        if (easy) curl_easy_cleanup(easy);
    }
};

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
    std::exception_ptr callback_failure;  // rethrown once libcurl has unwound
    SteadyClock::time_point last_activity = SteadyClock::now();
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;

    void touch() { last_activity = SteadyClock::now(); }

    // Decides, once the head is complete, whether this reply is a redirect to
    // follow or goes to the caller.
    bool finish_head() {
        head_done = true;
        if (options->redirects == RedirectRule::download && is_redirect_status(status)) {
            for (const auto& [name, value] : headers) {
                if (name != "location") continue;
                auto target = resolve_location(url, value);
                if (target && download_redirect_allowed(*target, visited)) {
                    redirect_to = std::move(*target);
                    return false;
                }
                break;
            }
        }
        head_delivered = true;
        if (!(*on_head)(status, headers)) {
            stopped_by_caller = true;
            return false;
        }
        return true;
    }
};

// Exceptions must not cross libcurl's C frames: keep them for later and stop.
template <class F>
size_t guarded(Attempt* a, F&& body) {
    try {
        return body();
    } catch (...) {
        a->callback_failure = std::current_exception();
        return 0;
    }
}

size_t header_line(Attempt* a, char* data, size_t total);
size_t body_data(Attempt* a, char* data, size_t total);

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto* a = static_cast<Attempt*>(user);
    return guarded(a, [&] { return header_line(a, data, size * count); });
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
    auto* a = static_cast<Attempt*>(user);
    return guarded(a, [&] { return body_data(a, data, size * count); });
}

size_t header_line(Attempt* a, char* data, size_t total) {
    std::string_view line(data, total);
    a->touch();
    if (line.starts_with("HTTP/")) {
        a->headers.clear();
        a->head_done = false;
        auto space = line.find(' ');
        a->status = 0;
        if (space != std::string_view::npos) {
            // A status is three digits; more would only be a broken or hostile reply.
            for (size_t i = space + 1; i < line.size() && i <= space + 3 && line[i] >= '0' && line[i] <= '9'; ++i) {
                a->status = a->status * 10 + (line[i] - '0');
            }
        }
        return total;
    }
    if (a->head_done) return total;  // trailers
    if (line == "\r\n" || line == "\n") {
        if (a->status >= 100 && a->status < 200) return total;  // interim reply; the real head follows
        return a->finish_head() ? total : 0;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return total;
    a->headers.emplace_back(utf8::ascii_lower(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    return total;
}

size_t body_data(Attempt* a, char* data, size_t total) {
    a->touch();
    if (!a->head_delivered) {
        // A reply without a proper head (should not happen over HTTP/1.x).
        if (!a->finish_head()) return 0;
    }
    if (!(*a->on_data)(std::string_view(data, total))) {
        a->stopped_by_caller = true;
        return 0;
    }
    return total;
}

int on_progress(void* user, curl_off_t dlnow, curl_off_t, curl_off_t ulnow, curl_off_t) {
    auto* a = static_cast<Attempt*>(user);
    if (a->options->read_timeout.count() <= 0) return 0;
    if (dlnow != a->last_down || ulnow != a->last_up) {
        a->last_down = dlnow;
        a->last_up = ulnow;
        a->touch();
        return 0;
    }
    if (SteadyClock::now() - a->last_activity > a->options->read_timeout) {
        a->read_timed_out = true;
        return 1;
    }
    return 0;
}

TransportError map_curl_error(CURLcode code, const char* detail) {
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

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(HttpClientOptions options) : options_(options) {}

    Expected<HttpResponse, TransportError> send(const HttpRequest& request) override {
        HttpResponse response;
        bool too_large = false;
        OnHead head = [&](long status, const HeaderList& headers) {
            response.status = status;
            response.headers = headers;
            if (auto length = response.header("content-length")) {
                std::size_t n = 0;
                bool digits = !length->empty();
                for (char c : *length) {
                    if (c < '0' || c > '9' || n > options_.max_body) {
                        digits = false;
                        break;
                    }
                    n = n * 10 + static_cast<std::size_t>(c - '0');
                }
                if (digits && n > options_.max_body) {
                    too_large = true;
                    return false;
                }
            }
            return true;
        };
        OnData data = [&](std::string_view chunk) {
            if (chunk.size() > options_.max_body - response.body.size()) {
                too_large = true;
                return false;
            }
            response.body.append(chunk);
            return true;
        };
        auto sent = send_streaming(request, head, data);
        if (!sent) return Unexpected<TransportError>{std::move(sent.error())};
        if (too_large) return Unexpected<TransportError>{{TransportError::too_large, "reply body over the size cap"}};
        return response;
    }

    Expected<void, TransportError> send_streaming(const HttpRequest& request, const OnHead& on_head,
                                                  const OnData& on_data) override {
        for (const auto& [name, value] : request.headers) {
            if (name.empty() || has_control_break(name) || has_control_break(value) ||
                name.find(':') != std::string::npos) {
                return Unexpected<TransportError>{{TransportError::other, "invalid header"}};
            }
        }
        HttpRequest current = request;
        int visited = 1;
        const std::string first_site = site_of(request.url);
        for (;;) {
            Attempt attempt;
            attempt.options = &options_;
            attempt.on_head = &on_head;
            attempt.on_data = &on_data;
            attempt.url = current.url;
            attempt.visited = visited;
            auto outcome = perform(current, attempt);
            if (!attempt.redirect_to) return outcome;

            // Follow by hand so that every hop is checked against the rule.
            ++visited;
            const bool becomes_get = attempt.status == 303 ||
                                     ((attempt.status == 301 || attempt.status == 302) && current.method == "POST");
            if (becomes_get) {
                current.method = "GET";
                current.body.clear();
                std::erase_if(current.headers, [](const auto& h) {
                    return utf8::ascii_iequals(h.first, "content-type") ||
                           utf8::ascii_iequals(h.first, "content-length");
                });
            }
            if (site_of(*attempt.redirect_to) != first_site) {
                std::erase_if(current.headers, [](const auto& h) {
                    return utf8::ascii_iequals(h.first, "authorization") || utf8::ascii_iequals(h.first, "cookie") ||
                           utf8::ascii_iequals(h.first, "proxy-authorization");
                });
            }
            current.url = *attempt.redirect_to;
        }
    }

private:
    Expected<void, TransportError> perform(const HttpRequest& request, Attempt& attempt) {
        CurlHandle h;
        if (!h.easy) return Unexpected<TransportError>{{TransportError::other, "curl_easy_init failed"}};
        CURL* c = h.easy;
        char error_text[CURL_ERROR_SIZE] = {};

        curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
        auto total = options_.total_timeout;
        if (request.timeout.count() > 0 && (total.count() <= 0 || request.timeout < total)) total = request.timeout;
        if (total.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
        if (options_.gzip && !has_header(request.headers, "accept-encoding")) {
            curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
        }

        if (request.method == "GET" && request.body.empty()) {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        } else {
            if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            if (!request.body.empty() || request.method == "POST") {
                curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
                curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            }
        }

        // Exactly the caller's headers: libcurl's own defaults are removed.
        for (const auto& [name, value] : request.headers) {
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            h.headers = curl_slist_append(h.headers, line.c_str());
        }
        for (const char* name : {"Expect", "Accept", "Content-Type"}) {
            if (!has_header(request.headers, name)) h.headers = curl_slist_append(h.headers, (std::string(name) + ":").c_str());
        }
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);

        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header_line);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &attempt);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body_data);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &attempt);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &attempt);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

        attempt.touch();
        const CURLcode code = curl_easy_perform(c);
        if (attempt.callback_failure) std::rethrow_exception(attempt.callback_failure);
        if (attempt.redirect_to || attempt.stopped_by_caller) return {};
        if (attempt.read_timed_out) {
            return Unexpected<TransportError>{{TransportError::timeout, "no data from the server in time"}};
        }
        if (code != CURLE_OK) return Unexpected<TransportError>{map_curl_error(code, error_text)};
        if (!attempt.head_delivered) {
            if (attempt.status == 0) return Unexpected<TransportError>{{TransportError::other, "no reply head"}};
            attempt.finish_head();
            if (attempt.redirect_to) return {};
        }
        return {};
    }

    HttpClientOptions options_;
};

}  // namespace

std::shared_ptr<HttpClient> make_curl_http_client(const HttpClientOptions& options) {
    if (!curl_ready()) return nullptr;
    return std::make_shared<CurlHttpClient>(options);
}

}  // namespace vorn::service
