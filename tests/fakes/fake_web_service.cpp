/*
 * Implements a route-scripted HTTP fake on a LoopbackServer using coroutines. Each connection's
 * serve coroutine reads a request, answers the /__fake/ control paths itself, and otherwise logs
 * the request and takes the next reply of the route for its method and path. Replies are written
 * head first and then body, following their delays and mode. Routes and the request log share one
 * mutex; routes come from on() or from a JSON script through load(), which control requests can
 * also call.
 */
#include "fakes/fake_web_service.hpp"

#include "fakes/loopback_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>

namespace vorn::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Keys look like "GET /x"; serve passes the path without its query, so a route matches any query
// string.
std::string route_key(std::string_view method, std::string_view path) {
    return std::string(method) + " " + std::string(path);
}

// next counts replies already given; take_reply uses it to pick the next one.
struct Route {
    std::vector<FakeReply> replies;
    std::size_t next = 0;
};

// Every field is optional and missing ones keep FakeReply's defaults. Headers may be an object
// (non-string values are skipped) or a list of [name, value] string pairs (any bad pair is an
// error); other header types are ignored. The body comes from "body", else "json" written
// compactly, else "data" wrapped in the ok envelope, e.g. {"status":503,"data":[1]} gives status
// 503 with a success envelope around [1].
std::optional<FakeReply> reply_from_json(const json::value& v, std::string& error) {
    if (!v.is_object()) {
        error = "a reply must be an object";
        return std::nullopt;
    }
    const auto& o = v.get_object();
    FakeReply r;
    if (auto s = json::int_at(v, "status")) r.status = int(*s);
    if (auto d = json::int_at(v, "delay_ms")) r.delay_ms = int(*d);
    if (auto d = json::int_at(v, "body_delay_ms")) r.body_delay_ms = int(*d);
    if (const auto* h = json::find(o, "headers")) {
        if (h->is_object()) {
            for (const auto& m : h->get_object())
                if (m.value().is_string()) r.headers.emplace_back(m.key(), m.value().get_string());
        } else if (h->is_array()) {
            for (const auto& pair : h->get_array()) {
                if (!pair.is_array() || pair.get_array().size() != 2 || !pair.get_array()[0].is_string() ||
                    !pair.get_array()[1].is_string()) {
                    error = "headers must be [name, value] pairs";
                    return std::nullopt;
                }
                r.headers.emplace_back(pair.get_array()[0].get_string(), pair.get_array()[1].get_string());
            }
        }
    }
    if (auto b = json::string_at(v, "body")) {
        r.body = std::string(*b);
    } else if (const auto* j = json::find(o, "json")) {
        r.body = json::write_compact(*j);
    } else if (const auto* d = json::find(o, "data")) {
        r.body = FakeReply::ok(*d).body;
    }
    // A missing mode or "normal" keeps the default; any other unknown word rejects the whole
    // reply.
    if (auto m = json::string_at(v, "mode")) {
        if (*m == "cut_body") {
            r.mode = FakeReply::Mode::cut_body;
        } else if (*m == "unannounced") {
            r.mode = FakeReply::Mode::unannounced;
        } else if (*m == "drop") {
            r.mode = FakeReply::Mode::drop;
        } else if (*m != "normal") {
            error = "unknown mode " + std::string(*m);
            return std::nullopt;
        }
    }
    return r;
}

}  // namespace

// The success envelope: success true, an empty message, the given data, HTTP 200.
FakeReply FakeReply::ok(const json::value& data) {
    json::object o;
    o["success"] = true;
    o["message"] = "";
    o["data"] = data;
    return json(200, o);
}

// A refusal is reported inside the body with success false, while the HTTP status stays 200.
FakeReply FakeReply::refusal(std::string_view message) {
    json::object o;
    o["success"] = false;
    o["message"] = message;
    return json(200, o);
}

// No content type is set here; serve adds application/json to any reply without one.
FakeReply FakeReply::json(int status, const json::value& document) {
    FakeReply r;
    r.status = status;
    r.body = json::write_compact(document);
    return r;
}

// serve checks header names case-insensitively, so this lower-case content-type is not doubled.
FakeReply FakeReply::text(int status, std::string body, std::string content_type) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("content-type", std::move(content_type));
    return r;
}

// The pointer points into this request's headers and is nullptr when the name is absent.
const std::string* ReceivedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (beast::iequals(n, name)) return &v;
    return nullptr;
}

json::value received_request_to_json(const ReceivedRequest& request) {
    json::object o;
    o["method"] = request.method;
    o["target"] = request.target;
    o["path"] = request.path;
    o["query"] = request.query;
    json::array headers;
    // Headers stay [name, value] pairs, keeping order and duplicates, the same shape
    // reply_from_json accepts.
    for (const auto& [n, v] : request.headers) headers.push_back(json::array{json::string(n), json::string(v)});
    o["headers"] = std::move(headers);
    o["body"] = request.body;
    return o;
}

struct FakeWebService::Impl : std::enable_shared_from_this<FakeWebService::Impl> {
    LoopbackServer server;

    mutable std::mutex mu;
    std::map<std::string, Route> routes;
    std::vector<ReceivedRequest> log;

    // Picks replies[min(next, size-1)] and advances next only up to the size, so two replies A and
    // B give A, B, B, B and so on. An unknown route or an empty list gives nullopt, which serve
    // turns into a 404.
    std::optional<FakeReply> take_reply(const std::string& method, const std::string& path) {
        std::lock_guard lock(mu);
        auto found = routes.find(route_key(method, path));
        if (found == routes.end() || found->second.replies.empty()) return std::nullopt;
        Route& r = found->second;
        FakeReply reply = r.replies[std::min(r.next, r.replies.size() - 1)];
        if (r.next < r.replies.size()) ++r.next;
        return reply;
    }

    // The control paths let a browser test drive the standalone fake.
    std::optional<FakeReply> control(const ReceivedRequest& req) {
        if (req.path == "/__fake/requests" && req.method == "GET") {
            json::array all;
            for (const auto& r : snapshot()) all.push_back(received_request_to_json(r));
            return FakeReply::json(200, all);
        }
        if (req.path == "/__fake/clear" && req.method == "POST") {
            std::lock_guard lock(mu);
            log.clear();
            return FakeReply::json(200, json::object{{"ok", true}});
        }
        if (req.path == "/__fake/script" && req.method == "POST") {
            auto parsed = json::parse(req.body);
            std::string error = parsed ? load(*parsed.parsed) : parsed.error;
            if (!error.empty()) return FakeReply::json(400, json::object{{"error", error}});
            return FakeReply::json(200, json::object{{"ok", true}});
        }
        return std::nullopt;
    }

    // Returns a copy taken under the lock, so callers can iterate without holding it.
    std::vector<ReceivedRequest> snapshot() const {
        std::lock_guard lock(mu);
        return log;
    }

    // Builds a fresh route map and swaps it in only when every route and reply parses, so a bad
    // script leaves the old routes in place; returns the error text, or "" on success. A later
    // route with the same method and path wins, and every reply counter restarts at zero.
    std::string load(const json::value& script) {
        const auto* list = json::find(script, "routes");
        if (!list || !list->is_array()) return "the script needs a \"routes\" array";
        std::map<std::string, Route> fresh;
        for (const auto& route : list->get_array()) {
            auto method = json::string_at(route, "method");
            auto path = json::string_at(route, "path");
            const auto* replies = json::find(route, "replies");
            if (!method || !path || !replies || !replies->is_array()) return "each route needs method, path, replies";
            Route r;
            for (const auto& rv : replies->get_array()) {
                std::string error;
                auto reply = reply_from_json(rv, error);
                if (!reply) return error;
                r.replies.push_back(std::move(*reply));
            }
            fresh[route_key(*method, *path)] = std::move(r);
        }
        std::lock_guard lock(mu);
        routes = std::move(fresh);
        return "";
    }

    // Non-positive delays return at once; the timer runs on the coroutine's executor, so other
    // connections keep being served during the pause.
    asio::awaitable<void> pause(int millis) {
        if (millis <= 0) co_return;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(std::chrono::milliseconds(millis));
        co_await timer.async_wait(asio::use_awaitable);
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        beast::flat_buffer buffer;
        try {
            while (true) {
                http::request_parser<http::string_body> parser;
                parser.body_limit(256ull * 1024 * 1024);
                parser.header_limit(256 * 1024);
                // The header is read first so a client sending Expect: 100-continue gets the
                // interim reply before it sends the body. Bodies may take up to 256 MiB and
                // headers up to 256 KiB.
                co_await http::async_read_header(socket, buffer, parser, asio::use_awaitable);
                if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
                    http::response<http::empty_body> cont{http::status::continue_, 11};
                    co_await http::async_write(socket, cont, asio::use_awaitable);
                }
                co_await http::async_read(socket, buffer, parser, asio::use_awaitable);
                auto req = parser.release();

                ReceivedRequest rec;
                rec.method = std::string(req.method_string());
                rec.target = std::string(req.target());
                // The target is split at its first '?': the path is what routes match, the rest is
                // kept as the query.
                const auto q = rec.target.find('?');
                rec.path = rec.target.substr(0, q);
                if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
                for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
                rec.body = req.body();

                // Non-control requests are logged before routing, so even ones answered with 404
                // show up in requests().
                std::optional<FakeReply> reply = control(rec);
                if (!reply) {
                    {
                        std::lock_guard lock(mu);
                        log.push_back(rec);
                    }
                    reply = take_reply(rec.method, rec.path);
                }
                if (!reply) {
                    reply = FakeReply::json(404, json::object{{"success", false}, {"message", "no such route"}});
                }
                // delay_ms passes before anything is sent; drop then closes without a reply.
                co_await pause(reply->delay_ms);
                if (reply->mode == FakeReply::Mode::drop) break;

                http::response<http::string_body> res{static_cast<http::status>(reply->status), 11};
                bool has_type = false;
                for (const auto& [n, v] : reply->headers) {
                    res.insert(n, v);
                    if (beast::iequals(n, "content-type")) has_type = true;
                }
                if (!has_type) res.set(http::field::content_type, "application/json");
                // The connection is reused only when the client asked for it and the mode is
                // normal; cut_body and unannounced close after replying.
                res.keep_alive(req.keep_alive() && reply->mode == FakeReply::Mode::normal);
                const std::string body = reply->body;
                // Without Content-Length an unannounced body ends only when the connection closes.
                if (reply->mode != FakeReply::Mode::unannounced) res.content_length(body.size());

                // The head is written on its own so body_delay_ms falls between head and body.
                http::response_serializer<http::string_body> head_only{res};
                co_await http::async_write_header(socket, head_only, asio::use_awaitable);
                co_await pause(reply->body_delay_ms);
                // cut_body sends only the first half of the body, e.g. 5 of 11 bytes, while the
                // head still announces all 11, and the connection then closes.
                const std::size_t send = reply->mode == FakeReply::Mode::cut_body ? body.size() / 2 : body.size();
                co_await asio::async_write(socket, asio::buffer(body.data(), send), asio::use_awaitable);
                if (!res.keep_alive()) break;
            }
        } catch (const std::exception&) {
            // The client went away or the fake is stopping.
        }
        LoopbackServer::close(socket);
    }
};

// The handler holds a raw Impl pointer; the destructor halts the server while impl_ still owns the
// Impl.
FakeWebService::FakeWebService(std::uint16_t port) : impl_(std::make_shared<Impl>()) {
    impl_->server.start(port, [impl = impl_.get()](tcp::socket socket) { return impl->serve(std::move(socket)); });
}

FakeWebService::~FakeWebService() { impl_->server.halt(); }

std::uint16_t FakeWebService::port() const { return impl_->server.port(); }

std::size_t FakeWebService::connections() const { return impl_->server.accepted(); }

std::string FakeWebService::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->server.port()); }

// A route with a single reply gives that reply to every request.
void FakeWebService::on(std::string_view method, std::string_view path, FakeReply reply) {
    on(method, path, std::vector<FakeReply>{std::move(reply)});
}

// Registering a route again replaces its replies and restarts its counter.
void FakeWebService::on(std::string_view method, std::string_view path, std::vector<FakeReply> replies) {
    std::lock_guard lock(impl_->mu);
    impl_->routes[route_key(method, path)] = Route{std::move(replies), 0};
}

std::string FakeWebService::load_script(const json::value& script) { return impl_->load(script); }

std::vector<ReceivedRequest> FakeWebService::requests() const { return impl_->snapshot(); }

// Matches the path without its query against the log snapshot.
std::vector<ReceivedRequest> FakeWebService::requests_to(std::string_view path) const {
    std::vector<ReceivedRequest> out;
    for (auto& r : impl_->snapshot())
        if (r.path == path) out.push_back(std::move(r));
    return out;
}

// Only the log is cleared; routes and their counters stay.
void FakeWebService::clear_requests() {
    std::lock_guard lock(impl_->mu);
    impl_->log.clear();
}

void FakeWebService::stop() { impl_->server.halt(); }

}  // namespace vorn::testing
