#pragma once
// What the WinHTTP transports share (the HTTP client and the bridge's
// upstream): the session with the system's proxy, one request's handles,
// its headers, reading the reply head, and the error kinds.
#include "util/expected.hpp"

#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::platform::win {

struct WinHttpCloser {
    void operator()(HINTERNET h) const {
        if (h) ::WinHttpCloseHandle(h);
    }
};
using WinHttpHandle = std::unique_ptr<void, WinHttpCloser>;

enum class WinHttpFailure { timeout, connect, other };

struct WinHttpError {
    WinHttpFailure kind = WinHttpFailure::other;
    std::string detail;
};

// The kind of a WinHTTP error code, as libcurl's codes are sorted on Linux.
WinHttpError winhttp_error(unsigned long code);

struct WinHttpTimeouts {
    std::chrono::milliseconds connect{0};  // resolving and connecting
    std::chrono::milliseconds read{0};     // each wait for data, sending included; 0: none
};

// A session that follows the system's proxy setting: WinHTTP's automatic
// proxy where Windows has it (8.1 on), else the user's Internet Options
// (a named proxy, its bypass list, or a PAC script) found for each address.
// An asynchronous session's requests are driven through AsyncRequest.
class WinHttpSession {
public:
    static Expected<std::shared_ptr<WinHttpSession>, WinHttpError> open(bool asynchronous = false);
    HINTERNET handle() const { return session_.get(); }

    // Opens the connection and request handles for `url` (http or https only),
    // with redirects, cookies and automatic sign-in turned off, the proxy set
    // and the timeouts applied.
    struct Request {
        WinHttpHandle connection;
        WinHttpHandle request;
    };
    Expected<Request, WinHttpError> open_request(std::string_view method, std::string_view url,
                                                 const WinHttpTimeouts& timeouts) const;

private:
    bool apply_user_proxy(HINTERNET request, const std::wstring& url) const;

    WinHttpHandle session_;
    // Finds a PAC script's proxy: a blocking look-up, so never the asynchronous session.
    WinHttpHandle lookup_;
    bool automatic_proxy_ = false;
};

// A request of an asynchronous session, driven from one thread: each step
// starts WinHTTP's call and waits for its completion or for cancel(). Only
// that thread ever passes the handle to WinHTTP, closing included, so a
// cancel from elsewhere never races a call with a closed (and perhaps reused)
// handle; and closing an asynchronous request is WinHTTP's documented way to
// end whatever it has in progress. The buffers WinHTTP may still write to
// after the close stay alive until it reports the handle closed.
class AsyncRequest {
public:
    // Takes over the handles of WinHttpSession::open_request on an asynchronous session.
    static Expected<std::unique_ptr<AsyncRequest>, WinHttpError> start(WinHttpSession::Request handles);
    ~AsyncRequest();  // closes the handles, which ends a step still in progress
    AsyncRequest(const AsyncRequest&) = delete;
    AsyncRequest& operator=(const AsyncRequest&) = delete;

    HINTERNET handle() const { return request_; }
    // From any thread: the step in progress, and every later one, ends at once as called off.
    void cancel();

    // Sends the request with its body, then waits for the reply head.
    Expected<void, WinHttpError> send_and_receive(std::string_view body);
    // The body bytes ready to be read at once; 0 once the body is complete.
    Expected<std::uint32_t, WinHttpError> query_available();
    // Reads up to `most` bytes, which query_available found ready.
    Expected<std::string, WinHttpError> read(std::size_t most);

    struct State;  // shared with WinHTTP's status callback

private:
    AsyncRequest(WinHttpSession::Request handles, std::shared_ptr<State> state);
    template <class Start>
    Expected<void, WinHttpError> step(Start&& start);

    WinHttpHandle connection_;
    HINTERNET request_ = nullptr;
    std::shared_ptr<State> state_;
};

// Adds the headers, in order and exactly as given ("Name: value"; an empty
// value is sent as "Name:").
Expected<void, WinHttpError> add_headers(HINTERNET request,
                                         const std::vector<std::pair<std::string, std::string>>& headers);

// Sends the request with its body, then waits for the reply head.
Expected<void, WinHttpError> send_and_receive(HINTERNET request, std::string_view body);

// The reply head as text lines: the status line, then each header, without line ends.
Expected<std::vector<std::string>, WinHttpError> reply_head_lines(HINTERNET request);

// Reads a reply's body as it arrives, once its head is in (through `async`
// when the request is asynchronous). A body whose connection closes before the
// length its head declares is an error: WinHTTP (Wine's, at least) reads it as
// one that ended.
class BodyReader {
public:
    explicit BodyReader(HINTERNET request, AsyncRequest* async = nullptr);

    // What has arrived, waiting for some when nothing has. Empty: the body is complete.
    Expected<std::string, WinHttpError> read_some(std::size_t most);

private:
    HINTERNET request_;
    AsyncRequest* async_;
    std::optional<std::uint64_t> remaining_;  // from Content-Length; none when the head declares no length
};

}  // namespace vorn::platform::win
