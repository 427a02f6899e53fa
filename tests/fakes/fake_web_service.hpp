#pragma once
// A scripted stand-in for the web service on 127.0.0.1: replies per method and
// path, every request recorded as received (header names and order kept).
// Replies can be slow, cut short, or dropped without an answer; stop() makes
// later connections fail as refused.
#include "util/json.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FakeReply {
    enum class Mode {
        normal,
        cut_body,  // announces the whole length, sends half the body, closes
        drop,      // closes the connection without any reply
        unannounced,  // no Content-Length: the body ends when the connection closes
    };
    int status = 200;
    HeaderList headers;  // "content-type: application/json" is added when no content-type is given
    std::string body;
    int delay_ms = 0;       // wait before the reply head
    int body_delay_ms = 0;  // wait between the head and the body
    Mode mode = Mode::normal;

    // {"success": true, "message": "", "data": data}
    static FakeReply ok(const json::value& data);
    // {"success": false, "message": message}
    static FakeReply refusal(std::string_view message);
    static FakeReply json(int status, const json::value& document);
    static FakeReply text(int status, std::string body, std::string content_type = "text/plain");
};

struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;  // raw, without "?"
    HeaderList headers;  // names as sent, in order
    std::string body;

    // The first header with this name, compared without regard to ASCII case.
    const std::string* header(std::string_view name) const;
};

class FakeWebService {
public:
    // Listens on 127.0.0.1 at `port` (0: any free port).
    explicit FakeWebService(std::uint16_t port = 0);
    ~FakeWebService();
    FakeWebService(const FakeWebService&) = delete;
    FakeWebService& operator=(const FakeWebService&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT"
    std::string origin() const;
    // Connections accepted so far.
    std::size_t connections() const;

    // Replies for one method and path (query ignored). Successive requests
    // take successive replies; the last one repeats.
    void on(std::string_view method, std::string_view path, FakeReply reply);
    void on(std::string_view method, std::string_view path, std::vector<FakeReply> replies);
    // Replaces all routes with a script: {"routes": [{"method", "path", "replies": [reply...]}]}
    // where a reply is {"status", "headers": [[name, value]...] or {name: value}, "body" (text)
    // or "json" (any value) or "data" (wrapped in a success envelope), "delay_ms",
    // "body_delay_ms", "mode": "normal" | "cut_body" | "drop" | "unannounced"}. Returns an error text or "".
    std::string load_script(const json::value& script);

    std::vector<ReceivedRequest> requests() const;
    std::vector<ReceivedRequest> requests_to(std::string_view path) const;
    void clear_requests();

    // Stops listening and ends open connections; connecting afterwards is refused.
    void stop();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// {"method", "target", "path", "query", "headers": [[n, v]...], "body"}
json::value received_request_to_json(const ReceivedRequest& request);

}  // namespace vorn::testing
