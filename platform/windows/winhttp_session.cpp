/*
 * Wraps WinHTTP: a session opens per-request handles with timeouts, disabled automatic features
 * and a proxy, and free functions send the request, read the reply head and add headers
 * synchronously. BodyReader reads the body either directly or through an AsyncRequest, counting
 * down the declared Content-Length to tell a clean end from a cut connection. AsyncRequest runs
 * each asynchronous call as a step: it resets a shared State, starts the call, then waits on a
 * condition variable that the status callback signals. The State holds itself through its keep
 * pointer until WinHTTP reports the request handle closing, so late callbacks still find it. Error
 * codes are sorted into timeout, connect or other failures carrying WinHTTP's message text.
 */
#include "windows/winhttp_session.hpp"

#include "windows/wide_text.hpp"

#include <condition_variable>

namespace vorn::platform::win {
namespace {

// WinHTTP's own messages live in winhttp.dll, not in the system's table.
std::string describe_winhttp(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                        FORMAT_MESSAGE_IGNORE_INSERTS;
    // The message is looked up in winhttp.dll first and then in the system table; the code number
    // is always in the text, as "WinHTTP error <code>: <message>" with trailing line ends trimmed.
    const DWORD length = ::FormatMessageW(flags, ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                          reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = "WinHTTP error " + std::to_string(code);
    if (length > 0 && text) {
        std::string message = narrow(std::wstring_view(text, length));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
            message.pop_back();
        }
        if (!message.empty()) out += ": " + message;
    }
    if (text) ::LocalFree(text);
    return out;
}

// Reads the calling thread's last error, so it must be called right after the failing WinHTTP
// call.
Unexpected<WinHttpError> last_error() { return Unexpected<WinHttpError>{winhttp_error(::GetLastError())}; }

DWORD milliseconds(std::chrono::milliseconds value) {
    // 0 waits without end (WinHTTP's own meaning).
    if (value.count() <= 0) return 0;
    // Larger values are capped at the largest int, since the timeouts are passed on as int.
    return value.count() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(value.count());
}

// Frees a string that WinHTTP allocated for the caller when the holder goes out of scope, on every
// return path.
struct GlobalText {
    wchar_t* text = nullptr;
    ~GlobalText() {
        if (text) ::GlobalFree(text);
    }
};

}  // namespace

// Sorts codes into three kinds: timeouts, failures to reach or secure the peer (name lookup,
// refused connection, proxy script, TLS), and everything else.
WinHttpError winhttp_error(unsigned long code) {
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    // Wine hands on the socket's own error where Windows says ERROR_WINHTTP_TIMEOUT.
    case WSAETIMEDOUT:
    case ERROR_TIMEOUT: return {WinHttpFailure::timeout, describe_winhttp(code)};
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
    // A proxy that cannot be found or used is a connection that could not be made.
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
    // So is a TLS handshake that fails.
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return {WinHttpFailure::connect, describe_winhttp(code)};
    default: return {WinHttpFailure::other, describe_winhttp(code)};
    }
}

// Tries automatic proxy mode first; when WinHttpOpen refuses it, falls back to a direct session
// and records that each request needs its proxy applied by hand.
Expected<std::shared_ptr<WinHttpSession>, WinHttpError> WinHttpSession::open(bool asynchronous) {
    auto session = std::make_shared<WinHttpSession>();
    const DWORD flags = asynchronous ? WINHTTP_FLAG_ASYNC : 0;
    // No agent: the caller's own user-agent header is the only one sent.
    session->session_.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, flags));
    session->automatic_proxy_ = session->session_ != nullptr;
    if (!session->session_) {
        // Before Windows 8.1: no automatic mode; the user's setting is applied to each request.
        session->session_.reset(
            ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, flags));
        if (session->session_ && asynchronous) {
            // An asynchronous fallback session also gets a synchronous one, used only for the
            // proxy lookup in apply_user_proxy.
            session->lookup_.reset(
                ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
            if (!session->lookup_) return last_error();
        }
    }
    if (!session->session_) return last_error();
    return session;
}

// Returns false only when setting the option fails; a missing setting or a failed script lookup
// leaves the request direct or on the named proxy.
bool WinHttpSession::apply_user_proxy(HINTERNET request, const std::wstring& url) const {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return true;  // no setting: go direct
    GlobalText auto_url{config.lpszAutoConfigUrl}, proxy{config.lpszProxy}, bypass{config.lpszProxyBypass};
    // An auto-config URL takes precedence over auto-detection through DHCP and DNS.
    if (config.fAutoDetect || auto_url.text) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (auto_url.text) {
            options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = auto_url.text;
        } else {
            options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO found{};
        if (::WinHttpGetProxyForUrl(lookup_ ? lookup_.get() : session_.get(), url.c_str(), &options, &found)) {
            // The strings from the lookup are freed when this block ends, after the option has
            // been set.
            GlobalText found_proxy{found.lpszProxy}, found_bypass{found.lpszProxyBypass};
            return ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &found, sizeof found) != FALSE;
        }
        // No script found: the named proxy below, if any, still applies.
    }
    if (!proxy.text) return true;
    // The user's named proxy and bypass list, used when no script applied.
    WINHTTP_PROXY_INFO named{WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.text, bypass.text};
    return ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &named, sizeof named) != FALSE;
}

Expected<WinHttpSession::Request, WinHttpError> WinHttpSession::open_request(std::string_view method,
                                                                             std::string_view url,
                                                                             const WinHttpTimeouts& timeouts) const {
    const std::wstring wide_url = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Lengths of -1 make WinHttpCrackUrl return pointers into wide_url with their lengths instead
    // of copies, hence the length-bounded strings below; wide_url must outlive them.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
        return Unexpected<WinHttpError>{{WinHttpFailure::other, "not an http or https address"}};
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return Unexpected<WinHttpError>{{WinHttpFailure::other, "not an http or https address"}};
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty() || object.front() != L'/') object.insert(0, L"/");

    Request out;
    // nPort is the URL's own port or the scheme's default, as WinHttpCrackUrl filled it in.
    out.connection.reset(::WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
    if (!out.connection) return last_error();
    // The address goes out as it was given: no escaping of its path or query.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= WINHTTP_FLAG_SECURE;
    const std::wstring verb = widen(method);
    out.request.reset(::WinHttpOpenRequest(out.connection.get(), verb.c_str(), object.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!out.request) return last_error();
    HINTERNET request = out.request.get();

    // Redirects are followed (or not) by the caller; nothing is stored or sent on its own.
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) return last_error();
    const DWORD connect = milliseconds(timeouts.connect);
    const DWORD read = milliseconds(timeouts.read);
    // Name resolution and connect share the connect limit, send and receive share the read limit;
    // 0 leaves a step without a limit.
    if (!::WinHttpSetTimeouts(request, static_cast<int>(connect), static_cast<int>(connect), static_cast<int>(read),
                              static_cast<int>(read))) {
        return last_error();
    }
    // The wait for the reply head has a limit of its own (90 s by default on
    // Windows, none in Wine): it is a wait for data like any other.
    DWORD head_wait = read == 0 ? INFINITE : read;
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait, sizeof head_wait)) {
        return last_error();
    }
    // Only sessions without automatic mode need the user's proxy settings applied per request,
    // with the full URL for the script lookup.
    if (!automatic_proxy_ && !apply_user_proxy(request, wide_url)) return last_error();
    return out;
}

Expected<void, WinHttpError> add_headers(HINTERNET request,
                                         const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        // Each header goes as "Name: value", or "Name:" when the value is empty; the first header
        // that fails stops the loop with its error.
        std::wstring line = widen(name) + L':';
        if (!value.empty()) line += L' ' + widen(value);
        if (!::WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()),
                                        WINHTTP_ADDREQ_FLAG_ADD)) {
            return last_error();
        }
    }
    return {};
}

Expected<void, WinHttpError> send_and_receive(HINTERNET request, std::string_view body) {
    const DWORD size = static_cast<DWORD>(body.size());
    void* data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
    // The whole body goes with the send call, so its length is both the optional and the total
    // length; the view must stay valid until the call returns.
    if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size, 0)) return last_error();
    if (!::WinHttpReceiveResponse(request, nullptr)) return last_error();
    return {};
}

Expected<std::vector<std::string>, WinHttpError> reply_head_lines(HINTERNET request) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &size, WINHTTP_NO_HEADER_INDEX);
    // The sizing call with no buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and report
    // the size in bytes; any other outcome is an error.
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return last_error();
    // The size is in bytes; one more wide character leaves room for the terminator.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, text.data(),
                               &size, WINHTTP_NO_HEADER_INDEX)) {
        return last_error();
    }
    // On success size excludes the terminator, so this trims the string to the head text.
    text.resize(size / sizeof(wchar_t));
    std::vector<std::string> lines;
    std::wstring_view rest(text);
    // Splits on CRLF and drops empty lines: "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" gives two lines, the
    // status line first.
    while (!rest.empty()) {
        const auto end = rest.find(L"\r\n");
        const auto line = rest.substr(0, end);
        if (!line.empty()) lines.push_back(narrow(line));
        if (end == std::wstring_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    if (lines.empty()) return Unexpected<WinHttpError>{{WinHttpFailure::other, "no reply head"}};
    return lines;
}

namespace {

std::optional<std::wstring> header_text(HINTERNET request, DWORD query) {
    // Values longer than the 64-character buffer make the query fail and read as absent.
    wchar_t text[64];
    DWORD size = sizeof text;
    if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text, &size, WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    return std::wstring(text, size / sizeof(wchar_t));
}

// The body length the head declares: Content-Length, unless the reply has no
// body by its status or its length is left to the transfer coding.
std::optional<std::uint64_t> declared_length(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    // 1xx, 204 and 304 replies carry no body, and a status that cannot be read gives no declared
    // length either.
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
        status < 200 || status == 204 || status == 304) {
        return std::nullopt;
    }
    // A Transfer-Encoding header means the coding sets the length, whatever Content-Length says.
    if (header_text(request, WINHTTP_QUERY_TRANSFER_ENCODING)) return std::nullopt;
    const auto length = header_text(request, WINHTTP_QUERY_CONTENT_LENGTH);
    // At most 19 digits: 9999999999999999999 still fits in 64 bits, so the loop below cannot
    // overflow; anything longer, or any non-digit, counts as no length.
    if (!length || length->empty() || length->size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (wchar_t c : *length) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return value;
}

}  // namespace

// The declared length is read once, here, so the reply head must already be received; a non-null
// async routes every wait through that AsyncRequest.
BodyReader::BodyReader(HINTERNET request, AsyncRequest* async)
    : request_(request), async_(async), remaining_(declared_length(request)) {}

Expected<std::string, WinHttpError> BodyReader::read_some(std::size_t most) {
    DWORD available = 0;
    if (async_) {
        auto ready = async_->query_available();
        if (!ready) return Unexpected<WinHttpError>{std::move(ready.error())};
        available = *ready;
    } else if (!::WinHttpQueryDataAvailable(request_, &available)) {
        return last_error();
    }
    // No data available is the end of the body, unless the declared length says more was due.
    // Example: Content-Length 1000 with 600 bytes read gives the error naming 400 bytes.
    if (available == 0) {
        if (remaining_ && *remaining_ > 0) {
            return Unexpected<WinHttpError>{{WinHttpFailure::other, "the connection closed " +
                                                                        std::to_string(*remaining_) +
                                                                        " bytes before the end of the body"}};
        }
        return std::string();
    }
    std::string out;
    if (async_) {
        auto piece = async_->read(std::min<std::size_t>(available, most));
        if (!piece) return piece;
        out = std::move(*piece);
    } else {
        // Asks for no more than is available, so the synchronous read does not wait; it may still
        // return fewer bytes, hence the resize.
        out.assign(std::min<std::size_t>(available, most), '\0');
        DWORD read = 0;
        if (!::WinHttpReadData(request_, out.data(), static_cast<DWORD>(out.size()), &read)) return last_error();
        out.resize(read);
    }
    // Counts down to zero and stays there if the server sends more than it declared.
    if (remaining_) *remaining_ -= std::min<std::uint64_t>(*remaining_, out.size());
    return out;
}

// What a step's completion left, under the mutex. WinHTTP holds `keep` for
// the callback from the first step on and lets go of it when it reports the
// handle closed: after the close it may still complete a read into `buffer`.
struct AsyncRequest::State {
    std::mutex mutex;
    std::condition_variable changed;
    // Set by each completion the callback handles and cleared at the start of every step.
    bool done = false;
    // Never cleared: once set, every later step fails at once.
    bool cancelled = false;
    DWORD error = 0;
    DWORD count = 0;  // bytes available, or bytes read
    std::string body;                  // the request body, read by WinHTTP while it sends
    // Kept in the shared state so a read still running after the handle closes writes into memory
    // that is still alive.
    std::unique_ptr<char[]> buffer;    // where a read lands
    std::size_t buffer_size = 0;
    // A self-reference set in start; it keeps the state alive after the AsyncRequest is gone,
    // until the handle-closing callback drops it.
    std::shared_ptr<State> keep;
};

namespace {

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
    // The context value is the State pointer set in start and passed again with each send.
    auto* state = reinterpret_cast<AsyncRequest::State*>(context);
    if (!state) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        // The last callback: the state may go once the lock is let go.
        std::shared_ptr<AsyncRequest::State> last;
        std::lock_guard lock(state->mutex);
        last = std::move(state->keep);
        return;
    }
    std::lock_guard lock(state->mutex);
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
    // For DATA_AVAILABLE info points to the byte count; for READ_COMPLETE length is the number of
    // bytes read.
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: state->count = *static_cast<DWORD*>(info); break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: state->count = length; break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        state->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        // A zero error code still counts as a failure, so step never reports success for an error
        // notification.
        if (state->error == 0) state->error = ERROR_WINHTTP_INTERNAL_ERROR;
        break;
    // Other notifications neither set done nor wake the waiter.
    default: return;
    }
    state->done = true;
    state->changed.notify_all();
}

WinHttpError called_off() { return {WinHttpFailure::other, "the request was called off"}; }

}  // namespace

Expected<std::unique_ptr<AsyncRequest>, WinHttpError> AsyncRequest::start(WinHttpSession::Request handles) {
    auto state = std::make_shared<State>();
    HINTERNET request = handles.request.get();
    // The raw pointer given to WinHTTP stays valid because keep, set below, holds the state.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state.get());
    const DWORD notes = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES;
    if (::WinHttpSetStatusCallback(request, on_status, notes, 0) == WINHTTP_INVALID_STATUS_CALLBACK ||
        !::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
        return last_error();  // the handles close with nothing in progress
    }
    // Set only once the callback is in place, so on failure nothing else holds the state and it
    // goes with this function.
    state->keep = state;
    return std::unique_ptr<AsyncRequest>(new AsyncRequest(std::move(handles), std::move(state)));
}

AsyncRequest::AsyncRequest(WinHttpSession::Request handles, std::shared_ptr<State> state)
    : connection_(std::move(handles.connection)), request_(handles.request.release()), state_(std::move(state)) {}

AsyncRequest::~AsyncRequest() {
    ::WinHttpCloseHandle(request_);
    // The connection handle closes below; WinHTTP keeps what the request still uses.
}

// Only wakes a waiting step; the WinHTTP call in flight goes on until the handle is closed.
void AsyncRequest::cancel() {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->changed.notify_all();
}

template <class Start>
Expected<void, WinHttpError> AsyncRequest::step(Start&& start) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return Unexpected<WinHttpError>{called_off()};
        // Cleared before the call starts, so a completion that arrives during start is not wiped
        // out.
        state_->done = false;
        state_->error = 0;
        state_->count = 0;
    }
    // The completion may come before the call returns, on this thread.
    if (!start()) return last_error();
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->done || state_->cancelled; });
    // Called off mid-step: closing the handle (the destructor) ends WinHTTP's part.
    if (!state_->done) return Unexpected<WinHttpError>{called_off()};
    if (state_->error) return Unexpected<WinHttpError>{winhttp_error(state_->error)};
    return {};
}

Expected<void, WinHttpError> AsyncRequest::send_and_receive(std::string_view body) {
    // The body is copied into the state so the data WinHTTP reads while sending stays alive for
    // the whole send.
    state_->body.assign(body);
    auto sent = step([&] {
        const DWORD size = static_cast<DWORD>(state_->body.size());
        void* data = state_->body.empty() ? WINHTTP_NO_REQUEST_DATA : state_->body.data();
        // The context given here becomes the request's: the same state again.
        const auto context = reinterpret_cast<DWORD_PTR>(state_.get());
        return ::WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size, context) != FALSE;
    });
    if (!sent) return sent;
    return step([&] { return ::WinHttpReceiveResponse(request_, nullptr) != FALSE; });
}

Expected<std::uint32_t, WinHttpError> AsyncRequest::query_available() {
    // Asynchronous: the count comes with the completion, never through the argument.
    auto queried = step([&] { return ::WinHttpQueryDataAvailable(request_, nullptr) != FALSE; });
    if (!queried) return Unexpected<WinHttpError>{std::move(queried.error())};
    std::lock_guard lock(state_->mutex);
    // Zero means the body has ended.
    return static_cast<std::uint32_t>(state_->count);
}

Expected<std::string, WinHttpError> AsyncRequest::read(std::size_t most) {
    auto done = step([&] {
        // Only here, where no read is in progress: WinHTTP may still be filling a called-off one.
        if (state_->buffer_size < most) {
            // The buffer only grows; a smaller read reuses the existing one.
            state_->buffer = std::make_unique_for_overwrite<char[]>(most);
            state_->buffer_size = most;
        }
        return ::WinHttpReadData(request_, state_->buffer.get(), static_cast<DWORD>(most), nullptr) != FALSE;
    });
    if (!done) return Unexpected<WinHttpError>{std::move(done.error())};
    std::lock_guard lock(state_->mutex);
    // Clamped to most, so a count larger than the buffer asked for is never copied.
    return std::string(state_->buffer.get(), std::min<std::size_t>(state_->count, most));
}

}  // namespace vorn::platform::win
