#pragma once
// A stand-in for the web service on 127.0.0.1 that records every request it
// gets byte for byte and answers from a script: any status and headers, the
// body in chosen pieces, optional gzip, pauses until the test opens a gate,
// cut connections, or no answer at all. The default script echoes the request.
#include "fakes/gzip_text.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A latch the test opens; the fake waits on it before sending a piece.
class Gate {
public:
    void open();
    // False when the fake is shutting down before the gate opened.
    bool wait(const std::atomic<bool>& stopping);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct RecordedRequest {
    std::string method;
    std::string target;
    Headers headers;  // names as sent, in order
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
    unsigned status = 200;
    Headers headers;
    std::vector<std::string> pieces;  // body, sent piece by piece
    bool chunked = true;              // else one content-length body
    bool gzip = false;                // compress; each piece stays decodable on arrival
    // Every piece still in a chunk of its own, but all written at once, as
    // when the service has several events ready (benchmarks).
    bool one_write = false;
    // A pause before each piece after the first, like real token output.
    std::chrono::microseconds piece_gap{0};
    // Gate before piece i (index into pieces); pieces without one go at once.
    std::vector<std::pair<std::size_t, std::shared_ptr<Gate>>> gates;
    std::optional<std::size_t> cut_after;  // close after this many pieces
    bool no_reply = false;                 // read the request, then stay silent
    // Send the head and this many pieces, then stay silent (until the bridge hangs up).
    std::optional<std::size_t> silent_after;
    bool close_without_reply = false;      // read the request, then hang up
    // After the pieces, send the last one again and again until the bridge
    // hangs up (counted as a hang-up), as a stream that never ends.
    bool endless = false;
};

class FakeUpstream {
public:
    using Script = std::function<ScriptedReply(const RecordedRequest&)>;
    explicit FakeUpstream(Script script = {});
    ~FakeUpstream();
    FakeUpstream(const FakeUpstream&) = delete;
    FakeUpstream& operator=(const FakeUpstream&) = delete;

    std::uint16_t port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void set_script(Script script);
    std::vector<RecordedRequest> requests() const;
    // Benchmarks send thousands of requests; keeping them all is not wanted there.
    void set_recording(bool on);
    std::size_t connections() const;
    // Waits until `count` connections in all have been closed by the bridge
    // while the fake was silent (no_reply or silent_after) or sending an
    // endless reply. False when
    // `bound` passes first.
    bool wait_hung_up(std::size_t count, std::chrono::milliseconds bound) const;
    // Waits until the bridge has stopped taking `count` endless replies in
    // all (their callers do not read). False when `bound` passes first.
    bool wait_held_up(std::size_t count, std::chrono::milliseconds bound) const;
    // Waits until `count` requests in all have arrived. False when `bound` passes first.
    bool wait_requests(std::size_t count, std::chrono::milliseconds bound) const;

    // The default script: 200 "application/json" with {"method","target","body"}
    // and the request's headers as "x-echo-*" reply headers.
    static ScriptedReply echo(const RecordedRequest& request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (taken and released at once, so
// another program may take it later: for a port something is to listen on;
// RefusingPort holds one that must refuse).
std::uint16_t unused_port();

}  // namespace vorn::testing
