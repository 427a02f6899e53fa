/*
 * Runs the request loop that does not depend on the transport. `send_streaming` checks the
 * caller's headers, then calls the transport's `perform` with a fresh Attempt for each hop and
 * follows any redirect that `Attempt::finish_head` accepted. The Attempt turns raw head lines into
 * a status and lower-cased headers, and hands the head to `on_head` once, before any body. `send`
 * sits on top of `send_streaming` and collects the body under `max_body`. A redirect may turn the
 * request into a GET and strips credentials once the request leaves the first site.
 */
#include "service/http_transfer.hpp"

#include "util/address_rules.hpp"
#include "util/utf8.hpp"

#include <boost/url.hpp>

namespace vorn::service {

namespace {

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A CR, LF or NUL in a name or value would split one header into several lines on the wire. The
// view has an explicit length of 3 so that the NUL is included.
bool has_control_break(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// libcurl passes each head line with its line ending, so trailing CR and LF are trimmed along with
// spaces and tabs.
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
    // An unparseable URL gives the empty string, which matches an unparseable first URL.
    if (!parsed) return {};
    return utf8::ascii_lower(parsed->scheme()) + "://" + utf8::ascii_lower(parsed->encoded_host()) + ":" +
           std::string(parsed->port());
}

}  // namespace

// Compares names ignoring ASCII case, so "Accept" matches "accept".
bool has_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (utf8::ascii_iequals(n, name)) return true;
    }
    return false;
}

// Returns false to stop the transfer, either for an accepted redirect or for a stop by the caller.
// Only the first location header is considered; a target that is not allowed leaves the redirect
// reply to be delivered as it is.
bool Attempt::finish_head() {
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
    // Set before `on_head` runs, so `body_data` and `perform` never deliver the head a second
    // time.
    head_delivered = true;
    if (!(*on_head)(status, headers)) {
        stopped_by_caller = true;
        return false;
    }
    return true;
}

bool Attempt::head_line(std::string_view line) {
    // Every status line starts a new head and discards the headers of an interim reply. "HTTP/1.1
    // 204 No Content" has its first space at index 8 and yields 204.
    if (line.starts_with("HTTP/")) {
        headers.clear();
        head_done = false;
        auto space = line.find(' ');
        status = 0;
        if (space != std::string_view::npos) {
            // A status is three digits; more would only be a broken or hostile reply.
            for (size_t i = space + 1; i < line.size() && i <= space + 3 && line[i] >= '0' && line[i] <= '9'; ++i) {
                status = status * 10 + (line[i] - '0');
            }
        }
        return true;
    }
    // Lines after a finished head are trailers and are ignored.
    if (head_done) return true;  // trailers
    if (line == "\r\n" || line == "\n" || line.empty()) {
        // The blank line after a reply such as 100 Continue does not finish the head; the next
        // status line starts the real one.
        if (status >= 100 && status < 200) return true;  // interim reply; the real head follows
        return finish_head();
    }
    auto colon = line.find(':');
    // A line without a colon is skipped instead of failing the reply.
    if (colon == std::string_view::npos) return true;
    headers.emplace_back(utf8::ascii_lower(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
    return true;
}

bool Attempt::body_data(std::string_view data) {
    if (!head_delivered) {
        // A reply without a proper head (should not happen over HTTP/1.x).
        if (!finish_head()) return false;
    }
    if (!(*on_data)(data)) {
        stopped_by_caller = true;
        return false;
    }
    return true;
}

// Client 30000 ms with request 5000 ms gives 5000; client 0 with request 5000 gives 5000; request
// 0 keeps the client's value.
std::chrono::milliseconds TransferClient::total_limit(const HttpRequest& request) const {
    auto total = options_.total_timeout;
    if (request.timeout.count() > 0 && (total.count() <= 0 || request.timeout < total)) total = request.timeout;
    return total;
}

bool TransferClient::wants_gzip(const HttpRequest& request) const {
    // An accept-encoding header from the caller takes priority, and the body is then passed on as
    // received.
    return options_.gzip && !has_header(request.headers, "accept-encoding");
}

Expected<HttpResponse, TransportError> TransferClient::send(const HttpRequest& request) {
    HttpResponse response;
    bool too_large = false;
    // A content-length over `max_body` fails before any body is read. Parsing stops once `n`
    // passes `max_body`, so the number cannot overflow. With a non-digit length, the check happens
    // only as chunks arrive.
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
        // Written as a subtraction, because the body never exceeds `max_body`; an addition could
        // overflow.
        if (chunk.size() > options_.max_body - response.body.size()) {
            too_large = true;
            return false;
        }
        response.body.append(chunk);
        return true;
    };
    auto sent = send_streaming(request, head, data);
    if (!sent) return Unexpected<TransportError>{std::move(sent.error())};
    // Checked after the call, because a stop from a callback counts as a success of
    // `send_streaming`.
    if (too_large) return Unexpected<TransportError>{{TransportError::too_large, "reply body over the size cap"}};
    return response;
}

Expected<void, TransportError> TransferClient::send_streaming(const HttpRequest& request, const OnHead& on_head,
                                                              const OnData& on_data) {
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || has_control_break(name) || has_control_break(value) || name.find(':') != std::string::npos) {
            return Unexpected<TransportError>{{TransportError::other, "invalid header"}};
        }
    }
    // A copy, so redirects can change the method, body and headers without touching the caller's
    // request.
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
        // Without a redirect, this attempt's outcome, success or error, is the final one.
        if (!attempt.redirect_to) return outcome;

        // Follow by hand so that every hop is checked against the rule.
        ++visited;
        // A 303 always becomes a GET; a 301 or 302 does so only from POST. A 307 or 308 keeps both
        // method and body.
        const bool becomes_get =
            attempt.status == 303 || ((attempt.status == 301 || attempt.status == 302) && current.method == "POST");
        if (becomes_get) {
            current.method = "GET";
            current.body.clear();
            std::erase_if(current.headers, [](const auto& h) {
                return utf8::ascii_iequals(h.first, "content-type") || utf8::ascii_iequals(h.first, "content-length");
            });
        }
        // Compared with the first site, not the previous hop; headers once removed stay removed
        // for the remaining hops.
        if (site_of(*attempt.redirect_to) != first_site) {
            std::erase_if(current.headers, [](const auto& h) {
                return utf8::ascii_iequals(h.first, "authorization") || utf8::ascii_iequals(h.first, "cookie") ||
                       utf8::ascii_iequals(h.first, "proxy-authorization");
            });
        }
        current.url = *attempt.redirect_to;
    }
}

std::optional<std::string_view> HttpResponse::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return std::string_view(value);
    }
    return std::nullopt;
}

// Leaves the scheme and host rule to `address::https_or_http_local`, with the same limit of 3 on
// `visited`.
bool download_redirect_allowed(std::string_view url, int visited) {
    return visited < 3 && address::https_or_http_local(url);
}

}  // namespace vorn::service
