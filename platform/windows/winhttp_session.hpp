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
class WinHttpSession {
public:
    static Expected<std::shared_ptr<WinHttpSession>, WinHttpError> open();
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
    bool automatic_proxy_ = false;
};

// Adds the headers, in order and exactly as given ("Name: value"; an empty
// value is sent as "Name:").
Expected<void, WinHttpError> add_headers(HINTERNET request,
                                         const std::vector<std::pair<std::string, std::string>>& headers);

// Sends the request with its body, then waits for the reply head.
Expected<void, WinHttpError> send_and_receive(HINTERNET request, std::string_view body);

// The reply head as text lines: the status line, then each header, without line ends.
Expected<std::vector<std::string>, WinHttpError> reply_head_lines(HINTERNET request);

// Reads a reply's body as it arrives, once its head is in. A body whose
// connection closes before the length its head declares is an error: WinHTTP
// (Wine's, at least) reads it as one that ended.
class BodyReader {
public:
    explicit BodyReader(HINTERNET request);

    // What has arrived, waiting for some when nothing has. Empty: the body is complete.
    Expected<std::string, WinHttpError> read_some(std::size_t most);

private:
    HINTERNET request_;
    std::optional<std::uint64_t> remaining_;  // from Content-Length; none when the head declares no length
};

}  // namespace vorn::platform::win
