#pragma once
// A stand-in for the maker's release storage on 127.0.0.1: serves files by
// path with real byte ranges ("Range: bytes=N-" gives 206 and Content-Range,
// a start past the end gives 416), and can be told to ignore ranges, cut a
// reply short, answer with a fixed status, or redirect. Every request is
// recorded with its headers. Reusable for any download test (packages,
// manifests, self-update files).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::testing {

struct ReleaseHostRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent, in order
    // The first header of that name, ASCII case ignored; empty when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

class FakeReleaseHost {
public:
    FakeReleaseHost();
    ~FakeReleaseHost();
    FakeReleaseHost(const FakeReleaseHost&) = delete;
    FakeReleaseHost& operator=(const FakeReleaseHost&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT"
    std::string origin() const;
    // "http://localhost:PORT": the same server under another host name.
    std::string localhost_origin() const;

    // Serves these bytes at `path` (ranges honoured).
    void put(std::string_view path, std::string bytes, std::string content_type = "application/octet-stream");
    // Answers every request for `path` with 200 and the whole file, Range or not.
    void ignore_range(std::string_view path, bool ignore = true);
    // The next `times` replies for `path` announce their full length but
    // send only the first `bytes` bytes of their body, then close.
    void cut_next(std::string_view path, int times, std::uint64_t bytes);
    // Answers `path` with a fixed status, headers and body (replaces a file).
    void fixed(std::string_view path, int status, std::vector<std::pair<std::string, std::string>> headers,
               std::string body);
    // Answers `path` with a redirect.
    void redirect(std::string_view path, int status, std::string location);

    std::vector<ReleaseHostRequest> requests() const;
    std::vector<ReleaseHostRequest> requests_to(std::string_view path) const;
    void clear_requests();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace vorn::testing
