/*
 * Runs an HTTP/1.1 server on a LoopbackServer and answers from a table of per-path entries that
 * the public setters fill. Each connection is a coroutine in serve: it reads a request, logs it,
 * asks plan for status, headers, body and an optional cut point, writes the header, then writes
 * the body or only its first cut bytes. plan and the setters share the entry table and the log
 * under one mutex. serve keeps a connection open only while the client asks for keep-alive and no
 * cut is planned.
 */
#include "fakes/fake_release_host.hpp"

#include "fakes/loopback_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <map>
#include <mutex>
#include <optional>

namespace vorn::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// kind picks which fields matter: a file uses bytes, content_type and ignore_range; fixed uses
// status, headers and bytes; redirect uses status and headers. cuts_left and cut_at apply to file
// and fixed entries, because plan returns for redirects before checking them.
struct Entry {
    enum class Kind { file, fixed, redirect } kind = Kind::file;
    std::string bytes;  // file contents or fixed body
    std::string content_type;
    bool ignore_range = false;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    int cuts_left = 0;
    std::uint64_t cut_at = 0;
};

// "bytes=N-" (the only form the launcher sends); none for anything else.
std::optional<std::uint64_t> range_start(std::string_view value) {
    if (!value.starts_with("bytes=") || !value.ends_with("-")) return std::nullopt;
    // Strips the prefix and the dash: "bytes=100-" has size 10, so substr(6, 3) leaves "100",
    // parsed as 100; "bytes=-" leaves an empty string and "bytes=0-99" already failed the dash
    // test.
    value = value.substr(6, value.size() - 7);
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The end-pointer check rejects trailing text such as "12a".
    if (ec != std::errc() || ptr != value.data() + value.size() || value.empty()) return std::nullopt;
    return n;
}

}  // namespace

std::string ReleaseHostRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (beast::iequals(n, name)) return v;
    return {};
}

bool ReleaseHostRequest::has_header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (beast::iequals(n, name)) return true;
    return false;
}

struct FakeReleaseHost::Impl {
    LoopbackServer server;

    mutable std::mutex mu;
    std::map<std::string, Entry, std::less<>> entries;
    std::vector<std::pair<std::string, ReleaseHostRequest>> log;  // path, request

    struct Planned {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::optional<std::uint64_t> cut;
    };

    Planned plan(const std::string& path, const ReleaseHostRequest& req) {
        std::lock_guard lock(mu);
        auto found = entries.find(path);
        if (found == entries.end()) return {404, {{"Content-Type", "text/plain"}}, "not found", std::nullopt};
        Entry& e = found->second;
        Planned p;
        // A redirect has no body and returns here, so cuts set on it are never used.
        if (e.kind == Entry::Kind::redirect) {
            p.status = e.status;
            p.headers = e.headers;
            return p;
        }
        if (e.kind == Entry::Kind::fixed) {
            p.status = e.status;
            p.headers = e.headers;
            p.body = e.bytes;
        } else {
            p.headers.emplace_back("Content-Type", e.content_type);
            const std::string range = req.header("Range");
            // With ignore_range set or a malformed Range, start stays empty and the whole file
            // goes out as 200.
            const auto start = range.empty() || e.ignore_range ? std::nullopt : range_start(range);
            if (start && *start >= e.bytes.size()) {
                p.status = 416;
                p.headers.emplace_back("Content-Range", "bytes */" + std::to_string(e.bytes.size()));
            } else if (start) {
                p.status = 206;
                p.headers.emplace_back("Content-Range", "bytes " + std::to_string(*start) + "-" +
                                                            std::to_string(e.bytes.size() - 1) + "/" +
                                                            std::to_string(e.bytes.size()));
                p.body = e.bytes.substr(*start);
            } else {
                p.body = e.bytes;
            }
        }
        // Each planned reply uses up one cut; cut_at stays for the remaining ones.
        if (e.cuts_left > 0) {
            --e.cuts_left;
            p.cut = e.cut_at;
        }
        return p;
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        beast::flat_buffer buffer;
        try {
            while (true) {
                http::request_parser<http::empty_body> parser;
                co_await http::async_read(socket, buffer, parser, asio::use_awaitable);
                auto req = parser.release();
                ReleaseHostRequest rec;
                rec.method = std::string(req.method_string());
                rec.target = std::string(req.target());
                for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
                // The query is dropped, so "/a.zip?x=1" is logged and planned as "/a.zip".
                const std::string path = rec.target.substr(0, rec.target.find('?'));
                {
                    // Logged before planning, so requests to unknown paths are recorded too.
                    std::lock_guard lock(mu);
                    log.emplace_back(path, rec);
                }
                Planned p = plan(path, rec);

                http::response<http::string_body> res{static_cast<http::status>(p.status), 11};
                for (const auto& [n, v] : p.headers) res.insert(n, v);
                // Announces the full length even when the body is cut, so the client receives
                // fewer bytes than promised.
                res.content_length(p.body.size());
                const bool cut = p.cut.has_value();
                // A cut reply closes the connection, so the client sees the stream end mid-body
                // instead of waiting for the rest.
                res.keep_alive(req.keep_alive() && !cut);
                http::response_serializer<http::string_body> head_only{res};
                // The header goes out alone and the body by a raw write, so only `send` bytes of
                // it leave.
                co_await http::async_write_header(socket, head_only, asio::use_awaitable);
                // min keeps a cut point past the body's end at the full body.
                const std::size_t send = cut ? std::min<std::size_t>(*p.cut, p.body.size()) : p.body.size();
                co_await asio::async_write(socket, asio::buffer(p.body.data(), send), asio::use_awaitable);
                if (!res.keep_alive()) break;
            }
        } catch (const std::exception&) {
            // The client went away or the host is stopping.
        }
        // Reached both after a closing reply and after an exception.
        LoopbackServer::close(socket);
    }
};

FakeReleaseHost::FakeReleaseHost() : impl_(std::make_shared<Impl>()) {
    // The handler holds the raw Impl pointer; the destructor halts the server in its body, before
    // impl_ is released.
    impl_->server.start(0, [impl = impl_.get()](tcp::socket socket) { return impl->serve(std::move(socket)); });
}
FakeReleaseHost::~FakeReleaseHost() { impl_->server.halt(); }

std::uint16_t FakeReleaseHost::port() const { return impl_->server.port(); }
std::string FakeReleaseHost::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->server.port()); }
std::string FakeReleaseHost::localhost_origin() const { return "http://localhost:" + std::to_string(impl_->server.port()); }

void FakeReleaseHost::put(std::string_view path, std::string bytes, std::string content_type) {
    std::lock_guard lock(impl_->mu);
    Entry& e = impl_->entries[std::string(path)];
    // Only an earlier ignore_range setting on a file survives, so ignore_range may come before or
    // after put, while cuts and fixed or redirect settings are reset; cut_next must follow put.
    const bool ignore = e.kind == Entry::Kind::file && e.ignore_range;
    e = Entry{};
    e.bytes = std::move(bytes);
    e.content_type = std::move(content_type);
    e.ignore_range = ignore;
}

void FakeReleaseHost::ignore_range(std::string_view path, bool ignore) {
    std::lock_guard lock(impl_->mu);
    // operator[] creates a default file entry for an unknown path, which then serves 200 with an
    // empty body instead of 404.
    impl_->entries[std::string(path)].ignore_range = ignore;
}

void FakeReleaseHost::cut_next(std::string_view path, int times, std::uint64_t bytes) {
    std::lock_guard lock(impl_->mu);
    Entry& e = impl_->entries[std::string(path)];
    // Replaces any earlier count instead of adding to it.
    e.cuts_left = times;
    e.cut_at = bytes;
}

void FakeReleaseHost::fixed(std::string_view path, int status, std::vector<std::pair<std::string, std::string>> headers,
                            std::string body) {
    std::lock_guard lock(impl_->mu);
    Entry e;
    e.kind = Entry::Kind::fixed;
    e.status = status;
    e.headers = std::move(headers);
    e.bytes = std::move(body);
    // Replaces the whole entry, dropping any ignore_range or pending cuts.
    impl_->entries[std::string(path)] = std::move(e);
}

void FakeReleaseHost::redirect(std::string_view path, int status, std::string location) {
    std::lock_guard lock(impl_->mu);
    Entry e;
    e.kind = Entry::Kind::redirect;
    e.status = status;
    e.headers = {{"Location", std::move(location)}};
    impl_->entries[std::string(path)] = std::move(e);
}

std::vector<ReleaseHostRequest> FakeReleaseHost::requests() const {
    std::lock_guard lock(impl_->mu);
    std::vector<ReleaseHostRequest> out;
    // Requests come back in the order they were logged, across all connections and paths.
    for (const auto& [path, r] : impl_->log) out.push_back(r);
    return out;
}

std::vector<ReleaseHostRequest> FakeReleaseHost::requests_to(std::string_view path) const {
    std::lock_guard lock(impl_->mu);
    std::vector<ReleaseHostRequest> out;
    for (const auto& [p, r] : impl_->log)
        if (p == path) out.push_back(r);
    return out;
}

void FakeReleaseHost::clear_requests() {
    std::lock_guard lock(impl_->mu);
    // Only the log is cleared; every path's entry stays as set.
    impl_->log.clear();
}

}  // namespace vorn::testing
