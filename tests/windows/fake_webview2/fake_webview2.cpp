// A stand-in for the WebView2 runtime and its loader, for tests under Wine
// where no runtime exists. It hands out environment -> controller -> webview
// objects on the SDK's own interfaces, implements only what the page host
// calls (every other slot answers E_NOTIMPL) and keeps the real control's two
// rules: a call from any thread but the environment's creator is refused with
// RPC_E_WRONG_THREAD, and completions and events arrive later through that
// thread's message loop, never inside the call that caused them.
//
// It also plays the page: after a navigation to a filtered URI it asks the
// host for the document and every file the document names, the way a browser
// would, and then follows steps sent by the test.
//
// Environment:
//   VORN_FAKE_WEBVIEW2_LOG      file that gets one JSON line per call, event and step
//   VORN_FAKE_WEBVIEW2_CONTROL  port on 127.0.0.1: the same lines go there, steps come back
//   VORN_FAKE_WEBVIEW2_FAIL     "environment", "environment-handler" or "controller":
//                               that creation fails (the host's failure path);
//                               "environment-never" or "controller-never": it never
//                               completes; "first-load": the first navigation
//                               completes without success
//   VORN_FAKE_WEBVIEW2_HOLD     "until-close": the environment's completion waits
//                               until the program's main window is gone
//   VORN_FAKE_WEBVIEW2_LOAD_DELAY_MS  each navigation the host asks for starts this much later
//
// As the real runtime: a browser process that ended takes its environment
// with it (a new controller on it is refused with ERROR_INVALID_STATE), and a
// controller is refused for a parent that is no window.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include "util/json.hpp"
#include "windows/wide_text.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace vorn;
using platform::win::narrow;
using platform::win::widen;

// Reads an environment variable as UTF-8 text. GetEnvironmentVariableW returns 0 when the variable
// is missing, and the needed size when the buffer is too small. Both cases come back empty. A
// 2000-character value, for example, gives n = 2001, which is not below 1024, so the result is "".
// Every caller treats empty as unset.
std::string env_text(const wchar_t* name) {
    wchar_t buffer[1024];
    const DWORD n = ::GetEnvironmentVariableW(name, buffer, std::size(buffer));
    return n > 0 && n < std::size(buffer) ? narrow(std::wstring_view(buffer, n)) : std::string();
}

// A null wide string from the SDK's caller becomes empty text instead of being read, so recorded
// fields and parsed headers always get a string.
std::string text(LPCWSTR value) { return value ? narrow(value) : std::string(); }

// An out-string the caller frees with CoTaskMemFree, as the SDK's are.
HRESULT give(const std::string& value, LPWSTR* out) {
    // A null out-pointer is refused before anything is allocated, so this path leaves nothing for
    // the caller to free.
    if (!out) return E_POINTER;
    const std::wstring wide = widen(value);
    *out = static_cast<LPWSTR>(::CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    // If allocation fails, the out-pointer is left null, so the caller has nothing to
    // CoTaskMemFree.
    if (!*out) return E_OUTOFMEMORY;
    // std::wstring::copy writes no terminator, so the next line adds one at index size. An empty
    // value gives a one-element buffer that holds only L'\0'.
    wide.copy(*out, wide.size());
    (*out)[wide.size()] = L'\0';
    return S_OK;
}

// ---- the creator thread: its identity and a way to run work on its message loop

class Ui {
public:
    // On the thread that creates the environment; that thread owns every object.
    void start() {
        // A second call keeps the first window and thread id. The creator thread is therefore
        // whichever thread first created an environment, and calls from any other thread later see
        // on_thread() false.
        if (window_) return;
        // Saved before the window exists. on_thread and every object's enter compare against it,
        // and before start() it is still 0.
        thread_ = ::GetCurrentThreadId();
        // The module is found from the address of proc, so the window class is registered to the
        // module holding this code. UNCHANGED_REFCOUNT means no matching FreeLibrary is owed.
        HMODULE self = nullptr;
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(&proc), &self);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = proc;
        wc.hInstance = self;
        wc.lpszClassName = L"VornFakeWebView2";
        ::RegisterClassExW(&wc);
        // HWND_MESSAGE makes a message-only window that is never shown. Its queue belongs to this
        // thread, and post relies on that to run work here from the loop.
        window_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, self, nullptr);
    }
    bool on_thread() const { return ::GetCurrentThreadId() == thread_; }
    // Runs `fn` on the creator thread from its message loop.
    void post(std::function<void()> fn) {
        // The function is moved to the heap so a pointer to it fits in LPARAM, and proc takes
        // ownership. If no window exists yet or PostMessageW fails, it is freed here and the work
        // is dropped without running.
        auto* heap = new std::function<void()>(std::move(fn));
        if (!window_ || !::PostMessageW(window_, kRun, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
    }
    // The same, `ms` later.
    void post_after(int ms, std::function<void()> fn) {
        // A delay of zero or less posts at once. The work still runs on a later turn of the loop,
        // never inside the caller.
        if (ms <= 0) return post(std::move(fn));
        // A detached thread does the sleeping, so the creator thread's loop keeps running
        // meanwhile. The lambda captures this, which here is always the global ui, and ui lives
        // for the whole process.
        std::thread([this, ms, fn = std::move(fn)]() mutable {
            ::Sleep(static_cast<DWORD>(ms));
            post(std::move(fn));
        }).detach();
    }

private:
    // Private message number for posted work. Every other message goes to DefWindowProcW.
    static constexpr UINT kRun = WM_APP + 0x57;
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message != kRun) return ::DefWindowProcW(window, message, wparam, lparam);
        // Takes back ownership of the heap function that post handed over in LPARAM. The
        // unique_ptr deletes it when proc returns.
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
        (*fn)();
        return 0;
    }
    HWND window_ = nullptr;
    DWORD thread_ = 0;
};

// One per process: every object checks its thread against it, and every completion and event is
// delivered through its loop.
Ui ui;

// ---- the record: JSON lines to the log file and to the test's control socket

class Recorder {
public:
    // Guarded by opened_, so the log file is opened once however many loader exports run first.
    void open() {
        std::lock_guard lock(mutex_);
        if (opened_) return;
        opened_ = true;
        if (auto path = env_text(L"VORN_FAKE_WEBVIEW2_LOG"); !path.empty()) {
            // FILE_APPEND_DATA with OPEN_ALWAYS adds to an existing log, and the share flags let
            // the test read it while it is open. If creation fails, file_ stays
            // INVALID_HANDLE_VALUE and write skips the file.
            file_ = ::CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
    }
    // Set once start_control has connected. Lines written before this reach only the file.
    void connect(SOCKET control) {
        std::lock_guard lock(mutex_);
        control_ = control;
    }
    void write(json::object line) {
        // Marks whether the line came from the creator thread, so the test can see wrong-thread
        // calls. It reads only ui, so it is taken before the lock.
        line["thread"] = ui.on_thread() ? "ui" : "other";
        std::lock_guard lock(mutex_);
        // seq is numbered under the same lock as both writes, so lines from different threads get
        // one strict order in both the file and the socket.
        line["seq"] = ++seq_;
        const std::string out = json::write_compact(line) + "\n";
        DWORD written = 0;
        if (file_ != INVALID_HANDLE_VALUE) ::WriteFile(file_, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
        // The result of send is not checked, so a closed test socket does not stop lines from
        // reaching the file.
        if (control_ != INVALID_SOCKET) ::send(control_, out.data(), static_cast<int>(out.size()), 0);
    }

private:
    std::mutex mutex_;
    bool opened_ = false;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    SOCKET control_ = INVALID_SOCKET;
    std::int64_t seq_ = 0;
};

Recorder record;

// ---- a COM object base: reference count, one interface, the thread rule

template <class Interface>
class Object : public Interface {
public:
    // iid_ keeps a reference, so the IID passed in must outlive the object. Every constructor here
    // passes one of the SDK's global IID_ constants.
    Object(const IID& iid, const char* name) : iid_(iid), name_(name) {}
    virtual ~Object() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // Accepts IUnknown, the object's own IID and any IID also() adds. Interface is the newest
        // version and derives from the older ones, so the same Interface pointer serves for every
        // accepted IID.
        if (riid == IID_IUnknown || riid == iid_ || also(riid)) {
            *out = static_cast<Interface*>(this);
            // A successful query adds a reference, which the caller owns and must Release.
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // refs_ starts at 1, so code that creates an object with new either hands that first reference
    // to a caller or adopts it with Ref(p, false).
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        // The last Release deletes through the virtual destructor, so subclass members such as Ref
        // fields release what they hold.
        if (left == 0) delete this;
        return left;
    }

protected:
    // Further interfaces the object answers for (later versions of its own).
    virtual bool also(REFIID) const { return false; }
    // Records the call; anything but S_OK is what the method answers at once.
    HRESULT enter(const char* method, const json::object& details = {}) {
        // The recorded name joins the class label and the method. For example, "WebView" and
        // "Navigate" give "WebView.Navigate". The caller's details are then merged in.
        json::object fields{{"call", std::string(name_) + "." + method}};
        for (const auto& member : details) fields[member.key()] = member.value();
        HRESULT hr = S_OK;
        // The thread rule is checked before closed_, so a wrong-thread call on a closed object
        // reports RPC_E_WRONG_THREAD. Either way the call is still recorded.
        if (!ui.on_thread()) {
            fields["wrongThread"] = true;
            hr = RPC_E_WRONG_THREAD;
        } else if (closed_) {
            fields["closed"] = true;
            hr = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        // Recorded before the method does its work, so a call's line comes before any event it
        // causes.
        record.write(std::move(fields));
        return hr;
    }
    HRESULT not_implemented(const char* method) {
        // A call that enter refuses keeps enter's code. Only a call that would otherwise pass
        // becomes E_NOTIMPL.
        const HRESULT hr = enter(method, {{"notImplemented", true}});
        return hr == S_OK ? E_NOTIMPL : hr;
    }

    // Set by subclasses when their control or browser process is gone. After that, enter answers
    // ERROR_INVALID_STATE.
    bool closed_ = false;

private:
    const IID& iid_;
    const char* name_;
    // Atomic because the host may AddRef or Release from any thread, even where enter would refuse
    // the call.
    std::atomic<ULONG> refs_{1};
};

// A slot the page host does not use: recorded, E_NOTIMPL.
#define NOT_USED(method, ...) \
    HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { return not_implemented(#method); }

// Reference-holding pointer for the fake's own bookkeeping.
template <class T>
class Ref {
public:
    Ref() = default;
    // Passing add = false adopts a reference the caller already owns. This is how a newly created
    // Object, whose count starts at 1, is held without leaking.
    explicit Ref(T* p, bool add = true) : p_(p) {
        if (p_ && add) p_->AddRef();
    }
    // A copy takes its own reference through the adding constructor.
    Ref(const Ref& other) : Ref(other.p_) {}
    // Copy-and-swap: the by-value parameter holds its own reference, and the swap hands the old
    // pointer to other, whose destructor releases it. Self-assignment is therefore harmless.
    Ref& operator=(Ref other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() {
        if (p_) p_->Release();
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Event handlers by registration token.
template <class Handler>
class Handlers {
public:
    EventRegistrationToken add(Handler* handler) {
        // One counter for all Handlers of the same handler type. Tokens start at 1 and are unique
        // within that type. add runs only after enter has passed, which means only on the creator
        // thread.
        static std::int64_t next = 0;
        EventRegistrationToken token{++next};
        // Each registration holds a reference to its handler until it is removed.
        list_.emplace_back(token.value, Ref<Handler>(handler));
        return token;
    }
    bool remove(EventRegistrationToken token) {
        // Returns whether the token was registered. An unknown or repeated token removes nothing
        // and is recorded as known: false.
        return std::erase_if(list_, [&](const auto& entry) { return entry.first == token.value; }) > 0;
    }
    // Calls each handler as it is now; a handler may add or remove others.
    template <class Sender, class Args>
    void raise(Sender* sender, Args* args) {
        // Copies the list, adding a reference to each entry. A handler removed during the raise is
        // still called this time and is not freed mid-call. One added during the raise waits for
        // the next raise.
        auto now = list_;
        for (auto& [token, handler] : now) handler->Invoke(sender, args);
    }
    std::size_t size() const { return list_.size(); }

private:
    std::vector<std::pair<std::int64_t, Ref<Handler>>> list_;
};

json::object bounds_json(const RECT& r) {
    return {{"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}};
}

// ---- a response the host builds; the fake reads it back when it is put

class ResponseHeaders final : public Object<ICoreWebView2HttpResponseHeaders> {
public:
    // Keeps its own copy of the headers, so it stays valid after the Response that made it is
    // released.
    explicit ResponseHeaders(json::object headers)
        : Object(IID_ICoreWebView2HttpResponseHeaders, "ResponseHeaders"), headers_(std::move(headers)) {}

    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
        if (HRESULT hr = enter("GetHeader", {{"name", text(name)}}); hr != S_OK) return hr;
        // The name is looked up in the headers parsed by CreateWebResourceResponse. If string_at
        // finds nothing, the answer is HRESULT_FROM_WIN32(ERROR_NOT_FOUND) and the out-string is
        // left untouched.
        auto found = json::string_at(headers_, text(name));
        return found ? give(std::string(*found), value) : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
        if (HRESULT hr = enter("Contains", {{"name", text(name)}}); hr != S_OK) return hr;
        *contains = headers_.contains(text(name));
        return S_OK;
    }
    NOT_USED(AppendHeader, LPCWSTR, LPCWSTR)
    NOT_USED(GetHeaders, LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**)
    NOT_USED(GetIterator, ICoreWebView2HttpHeadersCollectionIterator**)

private:
    json::object headers_;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
    // Fields are public and const, so serve can read status, reason, headers and body once a
    // handler has put this response.
    Response(std::string body, int status, std::string reason, json::object headers)
        : Object(IID_ICoreWebView2WebResourceResponse, "Response"),
          body(std::move(body)), status(status), reason(std::move(reason)), headers(std::move(headers)) {}

    // Each call creates a new ResponseHeaders whose starting reference passes to the caller.
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** out) override {
        if (HRESULT hr = enter("get_Headers"); hr != S_OK) return hr;
        *out = new ResponseHeaders(headers);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
        if (HRESULT hr = enter("get_StatusCode"); hr != S_OK) return hr;
        *out = status;
        return S_OK;
    }
    NOT_USED(get_Content, IStream**)
    NOT_USED(put_Content, IStream*)
    NOT_USED(put_StatusCode, int)
    NOT_USED(get_ReasonPhrase, LPWSTR*)
    NOT_USED(put_ReasonPhrase, LPCWSTR)

    const std::string body;
    const int status;
    const std::string reason;
    const json::object headers;
};

// "Name: value" lines separated by CR LF, as CreateWebResourceResponse takes them.
json::object parse_headers(const std::string& lines) {
    // Splits on LF and drops one trailing CR, so CRLF and bare LF both work. For example,
    // "Content-Type: text/html\r\nX: a:b" gives Content-Type = "text/html" and X = "a:b". Only the
    // first colon splits, leading spaces of the value are trimmed, lines without a colon are
    // skipped, and a repeated name keeps its last value.
    json::object out;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        std::string line = lines.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            // A value made only of spaces becomes empty, because find_first_not_of returns npos
            // and erase(0, npos) clears it.
            value.erase(0, value.find_first_not_of(' '));
            out[line.substr(0, colon)] = value;
        }
        // When end is the string's size, start moves past it and the loop ends, so a last line
        // without a newline is still read.
        start = end + 1;
    }
    return out;
}

std::string read_stream(IStream* stream) {
    std::string out;
    // Null content gives an empty body, so a response built without a stream records size 0.
    if (!stream) return out;
    char buffer[65536];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &got)) && got > 0) out.append(buffer, got);
    return out;
}

// ---- event arguments

class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::string uri) : Object(IID_ICoreWebView2WebResourceRequest, "Request"), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        if (HRESULT hr = enter("get_Uri"); hr != S_OK) return hr;
        return give(uri_, out);
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
        if (HRESULT hr = enter("get_Method"); hr != S_OK) return hr;
        // Every request the page side makes is reported as a GET.
        return give("GET", out);
    }
    NOT_USED(put_Uri, LPCWSTR)
    NOT_USED(put_Method, LPCWSTR)
    NOT_USED(get_Content, IStream**)
    NOT_USED(put_Content, IStream*)
    NOT_USED(get_Headers, ICoreWebView2HttpRequestHeaders**)

private:
    std::string uri_;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    ResourceArgs(std::string uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : Object(IID_ICoreWebView2WebResourceRequestedEventArgs, "WebResourceRequestedEventArgs"),
          request_(new Request(std::move(uri)), false), context_(context) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        if (HRESULT hr = enter("get_Request"); hr != S_OK) return hr;
        // The caller gets its own reference, as COM getters require.
        request_->AddRef();
        *out = request_.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        if (HRESULT hr = enter("put_Response"); hr != S_OK) return hr;
        // Only the environment's own responses can be put, as with the real control.
        response_ = Ref<Response>(static_cast<Response*>(response));
        return S_OK;
    }
    NOT_USED(get_Response, ICoreWebView2WebResourceResponse**)
    NOT_USED(GetDeferral, ICoreWebView2Deferral**)
    NOT_USED(get_ResourceContext, COREWEBVIEW2_WEB_RESOURCE_CONTEXT*)

    const Response* response() const { return response_.get(); }

private:
    Ref<Request> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    Ref<Response> response_;
};

// The address and who started it, as both the navigation and the new-window
// arguments give them.
template <class Interface>
class UriArgs : public Object<Interface> {
public:
    UriArgs(const IID& iid, const char* name, std::string uri, bool user)
        : Object<Interface>(iid, name), uri_(std::move(uri)), user_(user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        // this-> is needed because enter is a member of a dependent base class in this template.
        if (HRESULT hr = this->enter("get_Uri"); hr != S_OK) return hr;
        return give(uri_, out);
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        if (HRESULT hr = this->enter("get_IsUserInitiated"); hr != S_OK) return hr;
        *out = user_;
        return S_OK;
    }

private:
    std::string uri_;
    bool user_;
};

class NavigationArgs final : public UriArgs<ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationArgs(std::string uri, bool user, UINT64 id)
        : UriArgs(IID_ICoreWebView2NavigationStartingEventArgs, "NavigationStartingEventArgs", std::move(uri), user),
          id_(id) {}
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
        if (HRESULT hr = enter("get_NavigationId"); hr != S_OK) return hr;
        *out = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        // The value is only stored. navigate reads cancelled() after every handler has run, so the
        // last handler's put decides.
        if (HRESULT hr = enter("put_Cancel", {{"value", cancel != FALSE}}); hr != S_OK) return hr;
        cancel_ = cancel;
        return S_OK;
    }
    NOT_USED(get_IsRedirected, BOOL*)
    NOT_USED(get_RequestHeaders, ICoreWebView2HttpRequestHeaders**)
    NOT_USED(get_Cancel, BOOL*)

    bool cancelled() const { return cancel_; }

private:
    UINT64 id_;
    bool cancel_ = false;
};

class CompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
public:
    CompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
        : Object(IID_ICoreWebView2NavigationCompletedEventArgs, "NavigationCompletedEventArgs"),
          success_(success), status_(status), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
        if (HRESULT hr = enter("get_IsSuccess"); hr != S_OK) return hr;
        *out = success_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
        if (HRESULT hr = enter("get_WebErrorStatus"); hr != S_OK) return hr;
        *out = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
        if (HRESULT hr = enter("get_NavigationId"); hr != S_OK) return hr;
        *out = id_;
        return S_OK;
    }

private:
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    UINT64 id_;
};

class ContentArgs final : public Object<ICoreWebView2ContentLoadingEventArgs> {
public:
    explicit ContentArgs(UINT64 id) : Object(IID_ICoreWebView2ContentLoadingEventArgs, "ContentLoadingEventArgs"), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override {
        if (HRESULT hr = enter("get_IsErrorPage"); hr != S_OK) return hr;
        *out = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
        if (HRESULT hr = enter("get_NavigationId"); hr != S_OK) return hr;
        *out = id_;
        return S_OK;
    }

private:
    UINT64 id_;
};

class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs> {
public:
    explicit PermissionArgs(std::string uri)
        : Object(IID_ICoreWebView2PermissionRequestedEventArgs, "PermissionRequestedEventArgs"), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        if (HRESULT hr = enter("get_Uri"); hr != S_OK) return hr;
        return give(uri_, out);
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
        if (HRESULT hr = enter("get_PermissionKind"); hr != S_OK) return hr;
        *out = COREWEBVIEW2_PERMISSION_KIND_CAMERA;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        if (HRESULT hr = enter("get_IsUserInitiated"); hr != S_OK) return hr;
        *out = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* out) override {
        if (HRESULT hr = enter("get_State"); hr != S_OK) return hr;
        *out = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        // Stored for the permission step, which records the state left after all handlers have
        // run.
        if (HRESULT hr = enter("put_State", {{"value", static_cast<int>(state)}}); hr != S_OK) return hr;
        state_ = state;
        return S_OK;
    }
    NOT_USED(GetDeferral, ICoreWebView2Deferral**)

    const char* state() const {
        // Names the state for the record. Any value other than deny or allow reads as "default".
        return state_ == COREWEBVIEW2_PERMISSION_STATE_DENY    ? "deny"
               : state_ == COREWEBVIEW2_PERMISSION_STATE_ALLOW ? "allow"
                                                                : "default";
    }

private:
    std::string uri_;
    COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
public:
    DownloadArgs() : Object(IID_ICoreWebView2DownloadStartingEventArgs, "DownloadStartingEventArgs") {}
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        // Stored. start_download records the final value after every handler has run.
        if (HRESULT hr = enter("put_Cancel", {{"value", cancel != FALSE}}); hr != S_OK) return hr;
        cancel_ = cancel;
        return S_OK;
    }
    NOT_USED(get_DownloadOperation, ICoreWebView2DownloadOperation**)
    NOT_USED(get_Cancel, BOOL*)
    NOT_USED(get_ResultFilePath, LPWSTR*)
    NOT_USED(put_ResultFilePath, LPCWSTR)
    NOT_USED(get_Handled, BOOL*)
    NOT_USED(put_Handled, BOOL)
    NOT_USED(GetDeferral, ICoreWebView2Deferral**)

    bool cancelled() const { return cancel_; }

private:
    bool cancel_ = false;
};

class NewWindowArgs final : public UriArgs<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    NewWindowArgs(std::string uri, bool user)
        : UriArgs(IID_ICoreWebView2NewWindowRequestedEventArgs, "NewWindowRequestedEventArgs", std::move(uri), user) {}
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        // Stored. request_new_window returns the final value, and run_step derives "opened" from
        // it.
        if (HRESULT hr = enter("put_Handled", {{"value", handled != FALSE}}); hr != S_OK) return hr;
        handled_ = handled;
        return S_OK;
    }
    NOT_USED(put_NewWindow, ICoreWebView2*)
    NOT_USED(get_NewWindow, ICoreWebView2**)
    NOT_USED(get_Handled, BOOL*)
    NOT_USED(GetDeferral, ICoreWebView2Deferral**)
    NOT_USED(get_WindowFeatures, ICoreWebView2WindowFeatures**)

    bool handled() const { return handled_; }

private:
    bool handled_ = false;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    // `message` is the JSON of what the page posted; a string one is also readable as text.
    MessageArgs(std::string source, json::value message)
        : Object(IID_ICoreWebView2WebMessageReceivedEventArgs, "WebMessageReceivedEventArgs"),
          source_(std::move(source)), message_(std::move(message)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        if (HRESULT hr = enter("get_Source"); hr != S_OK) return hr;
        return give(source_, out);
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
        if (HRESULT hr = enter("get_WebMessageAsJson"); hr != S_OK) return hr;
        // Re-serialized compactly, so the host gets JSON text of the value the test sent, whatever
        // its original spacing.
        return give(json::write_compact(message_), out);
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        if (HRESULT hr = enter("TryGetWebMessageAsString"); hr != S_OK) return hr;
        // A message that is not a string fails with E_INVALIDARG and a null out-string, so the
        // host can tell JSON-only messages apart.
        if (!message_.is_string()) {
            *out = nullptr;
            return E_INVALIDARG;
        }
        return give(std::string(message_.get_string()), out);
    }

private:
    std::string source_;
    json::value message_;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : Object(IID_ICoreWebView2ProcessFailedEventArgs, "ProcessFailedEventArgs"), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
        if (HRESULT hr = enter("get_ProcessFailedKind"); hr != S_OK) return hr;
        *out = kind_;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// ---- settings

class Settings final : public Object<ICoreWebView2Settings4> {
public:
    // Registered under the first settings IID. also() adds versions 2 to 4, which all share the
    // Settings4 pointer.
    Settings() : Object(IID_ICoreWebView2Settings, "Settings") {}

// Each put is recorded with its boolean and returns enter's code, so S_OK on the creator thread.
// The value itself is not stored.
#define SETTING(name) \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override { return enter("put_" #name, {{"value", value != FALSE}}); }
    SETTING(IsScriptEnabled)
    SETTING(IsWebMessageEnabled)
    SETTING(AreDefaultScriptDialogsEnabled)
    SETTING(IsStatusBarEnabled)
    SETTING(AreDevToolsEnabled)
    SETTING(AreDefaultContextMenusEnabled)
    SETTING(IsZoomControlEnabled)
    SETTING(AreBrowserAcceleratorKeysEnabled)
    SETTING(IsPasswordAutosaveEnabled)
    SETTING(IsGeneralAutofillEnabled)
#undef SETTING
    NOT_USED(get_UserAgent, LPWSTR*)
    NOT_USED(put_UserAgent, LPCWSTR)
    NOT_USED(get_AreBrowserAcceleratorKeysEnabled, BOOL*)
    NOT_USED(get_IsPasswordAutosaveEnabled, BOOL*)
    NOT_USED(get_IsGeneralAutofillEnabled, BOOL*)
    NOT_USED(get_IsScriptEnabled, BOOL*)
    NOT_USED(get_IsWebMessageEnabled, BOOL*)
    NOT_USED(get_AreDefaultScriptDialogsEnabled, BOOL*)
    NOT_USED(get_IsStatusBarEnabled, BOOL*)
    NOT_USED(get_AreDevToolsEnabled, BOOL*)
    NOT_USED(get_AreDefaultContextMenusEnabled, BOOL*)
    NOT_USED(get_AreHostObjectsAllowed, BOOL*)
    NOT_USED(put_AreHostObjectsAllowed, BOOL)
    NOT_USED(get_IsZoomControlEnabled, BOOL*)
    NOT_USED(get_IsBuiltInErrorPageEnabled, BOOL*)
    NOT_USED(put_IsBuiltInErrorPageEnabled, BOOL)

protected:
    // These extra IIDs let the host query the newer settings versions from the same object.
    bool also(REFIID riid) const override {
        return riid == IID_ICoreWebView2Settings2 || riid == IID_ICoreWebView2Settings3 ||
               riid == IID_ICoreWebView2Settings4;
    }
};

// ---- the page: which files a document names

bool glob_match(std::string_view pattern, std::string_view value) {
    if (pattern.empty()) return value.empty();
    if (pattern[0] == '*') {
        for (std::size_t i = 0; i <= value.size(); ++i) {
            if (glob_match(pattern.substr(1), value.substr(i))) return true;
        }
        return false;
    }
    return !value.empty() && pattern[0] == value[0] && glob_match(pattern.substr(1), value.substr(1));
}

std::string origin_of(const std::string& uri) {
    const auto scheme = uri.find("://");
    if (scheme == std::string::npos) return {};
    const auto path = uri.find('/', scheme + 3);
    return path == std::string::npos ? uri : uri.substr(0, path);
}

// `reference` as found in the document at `base`, made absolute; empty when it
// leaves the document's origin or is no file (data:, fragments).
std::string resolve(const std::string& base, std::string reference) {
    // Empty references, fragments and data: URIs name no file.
    if (reference.empty() || reference[0] == '#' || reference.starts_with("data:")) return {};
    // An absolute reference is kept only when its origin equals the document's. Any other host
    // gives empty.
    if (reference.find("://") != std::string::npos) return origin_of(reference) == origin_of(base) ? reference : "";
    // Protocol-relative references are refused.
    if (reference.starts_with("//")) return {};
    if (reference[0] == '/') return origin_of(base) + reference;
    std::string dir = base.substr(0, base.rfind('/') + 1);
    while (reference.starts_with("./") || reference.starts_with("../")) {
        if (reference.starts_with("./")) {
            reference.erase(0, 2);
        } else {
            reference.erase(0, 3);
            const auto up = dir.rfind('/', dir.size() - 2);
            if (up > origin_of(base).size()) dir.erase(up + 1);
        }
    }
    // Whatever is left of the reference after the leading "./" and "../" parts is appended to the
    // directory reached.
    return dir + reference;
}

// Files a document names: script src and link href in HTML, url() in CSS, and
// quoted paths of files in scripts (dynamic imports and the bundle's assets).
std::vector<std::string> named_files(const std::string& uri, const std::string& mime, const std::string& body) {
    // Only double-quoted src or href attributes of script and link tags match. Group 1 is the
    // quoted value.
    static const std::regex html(R"re(<(?:script|link)\b[^>]*?\b(?:src|href)\s*=\s*"([^"]+)")re");
    // url() with optional single or double quotes. The closing quote or parenthesis ends group 1.
    static const std::regex css(R"re(url\(\s*['"]?([^'")]+)['"]?\s*\))re");
    // Quoted strings starting with "./", "../" or a single root segment and ending in one of the
    // listed extensions, for example "./chunk.js" or "/assets/logo.svg".
    static const std::regex js(R"re(["']((?:\.{1,2}|/[\w-]+)/[\w./-]+\.(?:js|mjs|css|svg|png|jpg|webp|ico|woff2?|json))["'])re");
    // The response's Content-Type picks the parser. Any other type, including images, fonts and
    // JSON, names no files.
    const std::regex* pattern = mime.starts_with("text/html")   ? &html
                                : mime.starts_with("text/css")  ? &css
                                : mime.find("javascript") != std::string::npos ? &js
                                                                 : nullptr;
    std::vector<std::string> out;
    if (!pattern) return out;
    // A script's root paths count only inside its own folder (a bundle's
    // assets); other quoted paths in code are mostly just text.
    const std::string folder = uri.substr(0, uri.rfind('/') + 1);
    for (std::sregex_iterator it(body.begin(), body.end(), *pattern), end; it != end; ++it) {
        const std::string file = resolve(uri, (*it)[1].str());
        // References that leave the origin or name no file are skipped here too.
        if (file.empty() || (pattern == &js && !file.starts_with(folder))) continue;
        out.push_back(file);
    }
    return out;
}

COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(const std::string& uri, bool document) {
    // The first request of a navigation is the document, whatever its extension.
    if (document) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    auto ends = [&](std::string_view ext) { return uri.ends_with(ext); };
    // Other requests are classified by extension. For example, "x.woff2" is a font and ".json"
    // falls to other.
    if (ends(".js") || ends(".mjs")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
    if (ends(".css")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
    if (ends(".woff") || ends(".woff2")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT;
    if (ends(".svg") || ends(".png") || ends(".jpg") || ends(".webp") || ends(".ico"))
        return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

// The names used in the record for both filters and requests.
const char* context_name(COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    switch (context) {
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL: return "all";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT: return "document";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT: return "script";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET: return "stylesheet";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT: return "font";
    case COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE: return "image";
    default: return "other";
    }
}

// ---- the webview

// Knobs read once from the environment.
int load_delay_ms() {
    // Read on first call and kept for the whole process. If unset, it is 0, so navigations are
    // posted with no delay.
    static const int ms = [] {
        const std::string text = env_text(L"VORN_FAKE_WEBVIEW2_LOAD_DELAY_MS");
        return text.empty() ? 0 : std::stoi(text);
    }();
    return ms;
}
// Set at load time. serve_next clears it after turning one successful load into a failure, so only
// the first such load in the process fails.
bool fail_next_load = env_text(L"VORN_FAKE_WEBVIEW2_FAIL") == "first-load";
// Shared by every webview, so navigation ids start at 1 and are unique across all pages in the
// process.
UINT64 last_navigation_id = 0;

class WebView final : public Object<ICoreWebView2_4> {
public:
    WebView() : Object(IID_ICoreWebView2, "WebView") {}
    // Used only to record whether the program's window was visible when a document was created or
    // completed.
    void set_parent(HWND parent) { parent_ = parent; }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        if (HRESULT hr = enter("get_Settings"); hr != S_OK) return hr;
        // The caller gets its own reference. The webview keeps its settings object for its whole
        // life.
        settings_->AddRef();
        *out = settings_.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        if (HRESULT hr = enter("get_Source"); hr != S_OK) return hr;
        return give(source_, out);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        if (HRESULT hr = enter("AddScriptToExecuteOnDocumentCreated", {{"script", text(script)}}); hr != S_OK)
            return hr;
        // The script is only stored and counted. Navigate and DocumentCreated record how many had
        // been added.
        scripts_.push_back(text(script));
        // The id is the script's 1-based position as text, so the third script added gets "3".
        const std::string id = std::to_string(scripts_.size());
        if (done) {
            // The Ref keeps the handler alive until the posted completion runs, which is always
            // after this call has returned.
            Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(done);
            ui.post([handler, id] { handler->Invoke(S_OK, widen(id).c_str()); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                            const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        if (HRESULT hr = enter("AddWebResourceRequestedFilter", {{"uri", text(uri)}, {"context", context_name(context)}});
            hr != S_OK)
            return hr;
        // Filters are kept in the order added. Nothing removes them, so the list only grows.
        filters_.emplace_back(text(uri), context);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        // What was set up before the first document exists is part of the record.
        if (HRESULT hr = enter("Navigate", {{"uri", text(uri)},
                                            {"scripts", scripts_.size()},
                                            {"filters", filters_.size()},
                                            {"resourceHandlers", resource_handlers_.size()},
                                            {"messageHandlers", message_handlers_.size()}});
            hr != S_OK)
            return hr;
        // Keeps the webview alive until the posted load runs, even if the host releases it first.
        // The lambda releases it afterwards.
        AddRef();
        // Navigations the host asks for are never user-initiated and start after the configured
        // load delay.
        ui.post_after(load_delay_ms(), [self = this, uri = text(uri)] {
            self->navigate(uri, false);
            self->Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        if (HRESULT hr = enter("Reload", {{"source", source_}}); hr != S_OK) return hr;
        // The source is read when the posted work runs, so a navigation that completes in between
        // changes what is reloaded.
        later([self = this] { self->navigate(self->source_, false); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
        // Parsed before enter, so the record can carry the message as JSON. Text that is not JSON
        // is recorded raw, flagged invalid, then refused with E_INVALIDARG. A refused call returns
        // enter's code first.
        auto parsed = json::parse(text(message));
        json::object fields{{"source", source_}};
        fields["message"] = parsed ? *parsed.parsed : json::value(text(message));
        if (!parsed) fields["invalid"] = true;
        if (HRESULT hr = enter("PostWebMessageAsJson", std::move(fields)); hr != S_OK) return hr;
        return parsed ? S_OK : E_INVALIDARG;
    }

// enter runs before the pointer checks, so a refused add reports the thread or closed code. remove
// records whether the token was known and returns S_OK whenever enter allows it.
#define EVENT(name, list)                                                                                        \
    HRESULT STDMETHODCALLTYPE add_##name(ICoreWebView2##name##EventHandler* handler, EventRegistrationToken* token) \
        override {                                                                                               \
        if (HRESULT hr = enter("add_" #name); hr != S_OK) return hr;                                             \
        if (!handler || !token) return E_POINTER;                                                                \
        *token = list.add(handler);                                                                              \
        return S_OK;                                                                                             \
    }                                                                                                            \
    HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken token) override {                            \
        if (HRESULT hr = enter("remove_" #name, {{"known", list.remove(token)}}); hr != S_OK) return hr;         \
        return S_OK;                                                                                             \
    }
    // Each event keeps its own handler list. The nine lists below are the only events the webview
    // raises.
    EVENT(WebResourceRequested, resource_handlers_)
    EVENT(NavigationStarting, navigation_handlers_)
    EVENT(NewWindowRequested, new_window_handlers_)
    EVENT(WebMessageReceived, message_handlers_)
    EVENT(ProcessFailed, failure_handlers_)
    EVENT(ContentLoading, content_handlers_)
    EVENT(NavigationCompleted, completed_handlers_)
    EVENT(PermissionRequested, permission_handlers_)
    EVENT(DownloadStarting, download_handlers_)
#undef EVENT

    NOT_USED(NavigateToString, LPCWSTR)
    NOT_USED(add_SourceChanged, ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_SourceChanged, EventRegistrationToken)
    NOT_USED(add_HistoryChanged, ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_HistoryChanged, EventRegistrationToken)
    NOT_USED(add_FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_FrameNavigationStarting, EventRegistrationToken)
    NOT_USED(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_FrameNavigationCompleted, EventRegistrationToken)
    NOT_USED(add_ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_ScriptDialogOpening, EventRegistrationToken)
    NOT_USED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
    NOT_USED(ExecuteScript, LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*)
    NOT_USED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
             ICoreWebView2CapturePreviewCompletedHandler*)
    NOT_USED(PostWebMessageAsString, LPCWSTR)
    NOT_USED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
    NOT_USED(get_BrowserProcessId, UINT32*)
    NOT_USED(get_CanGoBack, BOOL*)
    NOT_USED(get_CanGoForward, BOOL*)
    NOT_USED(GoBack)
    NOT_USED(GoForward)
    NOT_USED(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
    NOT_USED(Stop)
    NOT_USED(add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_DocumentTitleChanged, EventRegistrationToken)
    NOT_USED(get_DocumentTitle, LPWSTR*)
    NOT_USED(AddHostObjectToScript, LPCWSTR, VARIANT*)
    NOT_USED(RemoveHostObjectFromScript, LPCWSTR)
    NOT_USED(OpenDevToolsWindow)
    NOT_USED(add_ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
             EventRegistrationToken*)
    NOT_USED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
    NOT_USED(get_ContainsFullScreenElement, BOOL*)
    NOT_USED(RemoveWebResourceRequestedFilter, const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
    NOT_USED(add_WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_WindowCloseRequested, EventRegistrationToken)
    NOT_USED(add_WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler*,
             EventRegistrationToken*)
    NOT_USED(remove_WebResourceResponseReceived, EventRegistrationToken)
    NOT_USED(NavigateWithWebResourceRequest, ICoreWebView2WebResourceRequest*)
    NOT_USED(add_DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_DOMContentLoaded, EventRegistrationToken)
    NOT_USED(get_CookieManager, ICoreWebView2CookieManager**)
    NOT_USED(get_Environment, ICoreWebView2Environment**)
    NOT_USED(TrySuspend, ICoreWebView2TrySuspendCompletedHandler*)
    NOT_USED(Resume)
    NOT_USED(get_IsSuspended, BOOL*)
    NOT_USED(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND)
    NOT_USED(ClearVirtualHostNameToFolderMapping, LPCWSTR)
    NOT_USED(add_FrameCreated, ICoreWebView2FrameCreatedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_FrameCreated, EventRegistrationToken)

    // ---- the page's side, on the creator thread from its message loop

    // A navigation the host or the page started: NavigationStarting, then the
    // document and the files it names, one request per turn of the loop.
    void navigate(const std::string& uri, bool user) {
        // A closed webview ignores navigations, including posted ones that were queued before it
        // closed.
        if (closed_) return;
        const UINT64 id = ++last_navigation_id;
        // Adopts the new arguments' starting reference. Handlers that want to keep them must
        // AddRef.
        Ref<NavigationArgs> args(new NavigationArgs(uri, user, id), false);
        // Handlers run synchronously here, on the creator thread, from whichever posted work
        // called navigate.
        navigation_handlers_.raise(static_cast<ICoreWebView2*>(this), args.get());
        record.write({{"event", "NavigationStarting"}, {"uri", uri}, {"user", user}, {"cancelled", args->cancelled()},
                      {"navigationId", id}});
        // A cancelled navigation completes at once with OPERATION_CANCELED and leaves source_ and
        // any load in progress as they were.
        if (args->cancelled()) {
            complete(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return;
        }
        source_ = uri;
        // A new document: its start-up scripts run first. Whether the program's
        // window was already showing at that moment is part of the record.
        record.write({{"event", "DocumentCreated"}, {"uri", uri}, {"scripts", scripts_.size()},
                      {"parentVisible", parent_ && ::IsWindowVisible(parent_) != FALSE}});
        Ref<ContentArgs> content(new ContentArgs(id), false);
        content_handlers_.raise(static_cast<ICoreWebView2*>(this), content.get());
        // Restarts the page load for this document. The queue holds only the document, seen_ stops
        // a file from being asked for twice, and a document status of 0 means no answer yet, which
        // counts as failure.
        pending_ = {uri};
        seen_ = {uri};
        served_ = 0;
        document_status_ = 0;
        navigation_ = id;
        // Bumping load_ drops requests still queued from an earlier navigation. The document
        // itself is served right here, inside navigate.
        serve_next(++load_);
    }

    // The page asks for a permission (the camera); the outcome is recorded.
    void ask_permission(json::object& out) {
        // Handlers run synchronously. The handler count is recorded so the test can tell "no
        // handler" apart from a handler that left the state at default.
        Ref<PermissionArgs> args(new PermissionArgs(source_), false);
        permission_handlers_.raise(static_cast<ICoreWebView2*>(this), args.get());
        out["state"] = args->state();
        out["handlers"] = permission_handlers_.size();
    }

    // The page starts a download; whether the host cancelled it is recorded.
    void start_download(json::object& out) {
        // Same pattern as permission: handlers run synchronously, then the final cancel value and
        // the handler count are recorded.
        Ref<DownloadArgs> args(new DownloadArgs, false);
        download_handlers_.raise(static_cast<ICoreWebView2*>(this), args.get());
        out["cancelled"] = args->cancelled();
        out["handlers"] = download_handlers_.size();
    }

    // A message the page posts through window.chrome.webview.postMessage.
    void receive(const std::string& source, json::value message) {
        // A message from the page goes straight to the host's handlers on the creator thread.
        Ref<MessageArgs> args(new MessageArgs(source, std::move(message)), false);
        message_handlers_.raise(static_cast<ICoreWebView2*>(this), args.get());
    }

    // Returns the final Handled value after every handler has run.
    bool request_new_window(const std::string& uri, bool user) {
        Ref<NewWindowArgs> args(new NewWindowArgs(uri, user), false);
        new_window_handlers_.raise(static_cast<ICoreWebView2*>(this), args.get());
        return args->handled();
    }

    void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind), false);
        // The browser gone takes the control with it; a renderer gone leaves an empty page.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) closed_ = true;
        // A hung renderer keeps its page; one that ended loses it.
        if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) ++load_;
        // Handlers run after closed_ and load_ have changed, so a handler that calls back in after
        // a browser exit gets ERROR_INVALID_STATE.
        failure_handlers_.raise(static_cast<ICoreWebView2*>(this), args.get());
    }

    // Bumping load_ stops any page load still in progress. Queued Navigate and Reload work then
    // returns at once on closed_.
    void close() {
        closed_ = true;
        ++load_;
    }
    bool closed() const { return closed_; }
    const std::string& source() const { return source_; }

private:
    void complete(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        // Recorded before the handlers run, so the record shows this event ahead of anything the
        // handlers call.
        record.write({{"event", "NavigationCompleted"}, {"navigationId", id}, {"success", success},
                      {"status", static_cast<int>(status)},
                      {"parentVisible", parent_ && ::IsWindowVisible(parent_) != FALSE}});
        Ref<CompletedArgs> args(new CompletedArgs(success, status, id), false);
        completed_handlers_.raise(static_cast<ICoreWebView2*>(this), args.get());
    }

    bool also(REFIID riid) const override {
        // Lets the host query versions 2 to 4 from the same object.
        return riid == IID_ICoreWebView2_2 || riid == IID_ICoreWebView2_3 || riid == IID_ICoreWebView2_4;
    }

    void later(std::function<void()> fn) {
        // Keeps the webview alive until the posted work has run, then releases it.
        AddRef();
        ui.post([this, fn = std::move(fn)] {
            fn();
            Release();
        });
    }

    void serve_next(int load) {
        if (load != load_ || closed_) return;  // a newer navigation or a failure took over
        // The queue is empty once the document and every file it named have been served. Success
        // needs the document's own status to be 200: a document answered 404, or not answered at
        // all, completes with CONNECTION_ABORTED.
        if (pending_.empty()) {
            record.write({{"event", "PageLoaded"}, {"uri", source_}, {"requests", served_}});
            bool success = document_status_ == 200;
            // The first-load knob turns only a load that would have succeeded into a failure.
            if (success && fail_next_load) {
                fail_next_load = false;
                success = false;
            }
            complete(navigation_, success,
                     success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
            return;
        }
        // First in, first out. The document is always first, because served_ is 0 only for it, and
        // files follow in the order documents named them.
        const std::string uri = pending_.front();
        pending_.erase(pending_.begin());
        serve(uri, served_ == 0);
        ++served_;
        // The next request waits for a later turn of the loop, so host work posted in between runs
        // between requests. Passing the load number on lets a newer navigation end this chain.
        later([this, load] { serve_next(load); });
    }

    // One request through the WebResourceRequested event, recorded with the answer.
    void serve(const std::string& uri, bool document) {
        const auto context = context_of(uri, document);
        const bool filtered = std::any_of(filters_.begin(), filters_.end(), [&](const auto& filter) {
            return glob_match(filter.first, uri) &&
                   (filter.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.second == context);
        });
        json::object line{{"event", "WebResourceRequested"}, {"uri", uri}, {"context", context_name(context)}};
        if (!filtered) {
            // The real control would fetch it from the network; the fake never does.
            line["filtered"] = false;
            record.write(std::move(line));
            return;
        }
        // Only filtered requests reach the host's handlers. The first handler to put a response is
        // overridden by any later one.
        Ref<ResourceArgs> args(new ResourceArgs(uri, context), false);
        resource_handlers_.raise(static_cast<ICoreWebView2*>(this), args.get());
        const Response* response = args->response();
        // With no response, status null is recorded and no further files are taken from this
        // request.
        if (!response) {
            line["status"] = nullptr;
            record.write(std::move(line));
            return;
        }
        // Only the document's status decides whether the navigation succeeds. Failed files only
        // appear in the record.
        if (document) document_status_ = response->status;
        line["status"] = response->status;
        line["reason"] = response->reason;
        line["headers"] = response->headers;
        line["size"] = response->body.size();
        // The Content-Type that CreateWebResourceResponse parsed decides which parser named_files
        // uses.
        const std::string mime(json::string_at(response->headers, "Content-Type").value_or(""));
        // Only HTML bodies are copied into the record. Other types record just their size.
        if (mime.starts_with("text/html")) line["body"] = response->body;
        record.write(std::move(line));
        // A response other than 200 names no files, so its page load stops there.
        if (response->status != 200) return;
        for (auto& file : named_files(uri, mime, response->body)) {
            // A file named by several documents or stylesheets is queued only the first time.
            if (seen_.insert(file).second) pending_.push_back(file);
        }
    }

    // Adopts the new settings object's starting reference. It lives as long as the webview.
    Ref<Settings> settings_{new Settings, false};
    // Until a navigation passes NavigationStarting, get_Source and Reload use about:blank.
    std::string source_ = "about:blank";
    std::vector<std::string> scripts_;
    std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_handlers_;
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_handlers_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_handlers_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_handlers_;
    Handlers<ICoreWebView2ProcessFailedEventHandler> failure_handlers_;
    Handlers<ICoreWebView2ContentLoadingEventHandler> content_handlers_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_handlers_;
    Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_handlers_;
    Handlers<ICoreWebView2DownloadStartingEventHandler> download_handlers_;
    HWND parent_ = nullptr;
    int document_status_ = 0;
    UINT64 navigation_ = 0;
    // Used as a queue: serve_next takes from the front and serve appends at the back.
    std::vector<std::string> pending_;
    std::set<std::string> seen_;
    int served_ = 0;
    int load_ = 0;  // which navigation the queued requests belong to
};

// The page the test's steps act on: the newest webview still open.
Ref<WebView> current_page;

// ---- the controller

class Controller final : public Object<ICoreWebView2Controller> {
public:
    // Each controller owns a new webview and makes it current_page, so steps act on the newest
    // controller's page.
    explicit Controller(HWND parent) : Object(IID_ICoreWebView2Controller, "Controller"), parent_(parent) {
        webview_->set_parent(parent);
        current_page = webview_;
    }

    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        if (HRESULT hr = enter("put_Bounds", {{"bounds", bounds_json(bounds)}}); hr != S_OK) return hr;
        bounds_ = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
        if (HRESULT hr = enter("get_Bounds"); hr != S_OK) return hr;
        *out = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        // Only recorded. Visibility is not stored, and the page load goes ahead whatever it is.
        return enter("put_IsVisible", {{"value", visible != FALSE}});
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        if (HRESULT hr = enter("get_CoreWebView2"); hr != S_OK) return hr;
        // The caller gets its own reference. The controller keeps one for its whole life.
        webview_->AddRef();
        *out = webview_.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        return enter("NotifyParentWindowPositionChanged");
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Off the creator thread, enter records the call and refuses it. On it, enter is skipped,
        // so a second Close, or a Close after the browser ended, still succeeds.
        if (!ui.on_thread()) return enter("Close");
        record.write({{"call", "Controller.Close"}});
        closed_ = true;
        webview_->close();
        // current_page is cleared only if it is still this controller's page. A newer controller's
        // page stays current.
        if (current_page.get() == webview_.get()) current_page = Ref<WebView>();
        return S_OK;
    }
    NOT_USED(get_IsVisible, BOOL*)
    NOT_USED(get_ZoomFactor, double*)
    NOT_USED(put_ZoomFactor, double)
    NOT_USED(add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_ZoomFactorChanged, EventRegistrationToken)
    NOT_USED(SetBoundsAndZoomFactor, RECT, double)
    NOT_USED(MoveFocus, COREWEBVIEW2_MOVE_FOCUS_REASON)
    NOT_USED(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_MoveFocusRequested, EventRegistrationToken)
    NOT_USED(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_GotFocus, EventRegistrationToken)
    NOT_USED(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_LostFocus, EventRegistrationToken)
    NOT_USED(add_AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*)
    NOT_USED(remove_AcceleratorKeyPressed, EventRegistrationToken)
    NOT_USED(get_ParentWindow, HWND*)
    NOT_USED(put_ParentWindow, HWND)

    // The browser process ended: this control is gone with it.
    void lost() { closed_ = true; }

private:
    HWND parent_;
    RECT bounds_{};
    // Adopts the new webview's starting reference.
    Ref<WebView> webview_{new WebView, false};
};

std::vector<Ref<Controller>> controllers;  // each ends with the browser process that "runs" it

// ---- the environment

// Completions the fake never delivers (a runtime that does not answer).
std::vector<std::function<void()>> never_completed;

class Environment final : public Object<ICoreWebView2Environment> {
public:
    Environment() : Object(IID_ICoreWebView2Environment, "Environment") {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        // Recorded first, so even a call that is refused shows whether the parent was a window.
        if (HRESULT hr = enter("CreateCoreWebView2Controller", {{"parentIsWindow", ::IsWindow(parent) != FALSE}});
            hr != S_OK)
            return hr;
        // A closed environment or the wrong thread is refused by enter first. A parent that is not
        // a window is checked only after that, and after the handler check.
        if (!done) return E_POINTER;
        if (!::IsWindow(parent)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(done);
        // The knob is read on each call, so every controller created is affected the same way.
        const std::string mode = env_text(L"VORN_FAKE_WEBVIEW2_FAIL");
        if (mode == "controller-never") {
            // The handler is kept referenced in never_completed for good, so it is neither invoked
            // nor released.
            never_completed.push_back([handler] {});
            return S_OK;
        }
        const bool fail = mode == "controller";
        // Success and failure alike arrive through the loop, never inside this call.
        ui.post([handler, parent, fail] {
            if (fail) {
                record.write({{"event", "ControllerCreated"}, {"hr", "E_FAIL"}});
                handler->Invoke(E_FAIL, nullptr);
                return;
            }
            Ref<Controller> controller(new Controller(parent), false);
            // The global list keeps each controller so a browser exit can mark all of them lost.
            controllers.push_back(controller);
            record.write({{"event", "ControllerCreated"}, {"hr", "S_OK"}});
            // The local Ref and the list both hold references during Invoke. A handler that keeps
            // the controller must AddRef.
            handler->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override {
        if (HRESULT hr = enter("CreateWebResourceResponse", {{"status", status}}); hr != S_OK) return hr;
        if (!out) return E_POINTER;
        *out = new Response(read_stream(content), status, text(reason), parse_headers(text(headers)));
        return S_OK;
    }
    NOT_USED(get_BrowserVersionString, LPWSTR*)
    NOT_USED(add_NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler*,
             EventRegistrationToken*)
    NOT_USED(remove_NewBrowserVersionAvailable, EventRegistrationToken)

    // Its browser process ended: the environment is of no use any more.
    void browser_gone() { closed_ = true; }
};

std::vector<Ref<Environment>> environments;  // every one handed out, for the browser's end

// ---- the test's steps

COREWEBVIEW2_PROCESS_FAILED_KIND failure_kind(std::string_view name) {
    // Any name not listed, including the default "browser", means the browser process exited.
    return name == "render"         ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
           : name == "unresponsive" ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
           : name == "gpu"          ? COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED
                                    : COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
}

// Inverse of failure_kind for the record. A kind not listed records as "browser".
const char* failure_name(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: return "render";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: return "unresponsive";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED: return "gpu";
    default: return "browser";
    }
}

// One step, on the creator thread. Its outcome is recorded as {"step": op, ...}.
void run_step(const json::value& step) {
    // A missing op is "". With a page it ends as "unknown step", and with no page as "no page".
    const std::string op(json::string_at(step, "op").value_or(""));
    json::object out{{"step", op}};
    // The step's id is echoed back so the test can match each reply to its step.
    if (auto id = json::find(step, "id")) out["id"] = *id;
    // A local reference keeps the page alive for the whole step, even if the step clears
    // current_page.
    Ref<WebView> page = current_page;
    if (op == "ping") {
        // Answered after every earlier step: a barrier for the test.
    } else if (!page || page->closed()) {
        // Every step but ping needs an open page. Otherwise only the error is recorded.
        out["error"] = "no page";
    } else if (op == "message") {
        // A string message (`text`) or any JSON value (`json`), from `source` or the page shown.
        const std::string source(json::string_at(step, "source").value_or(page->source()));
        const json::value* value = json::find(step, "json");
        const json::value message = value ? *value : json::value(json::string_at(step, "text").value_or(""));
        out["source"] = source;
        // The step is recorded before the host's handlers run. The return skips the second record
        // made at the end.
        record.write(out);
        page->receive(source, message);
        return;
    } else if (op == "navigate") {
        // A missing uri navigates to "". User is false unless the step says otherwise.
        page->navigate(std::string(json::string_at(step, "uri").value_or("")),
                       json::bool_at(step, "user").value_or(false));
    } else if (op == "new_window") {
        const std::string uri(json::string_at(step, "uri").value_or(""));
        const bool handled = page->request_new_window(uri, json::bool_at(step, "user").value_or(false));
        out["uri"] = uri;
        out["handled"] = handled;
        // Unhandled, the real control opens a window of its own for the page.
        out["opened"] = !handled;
    } else if (op == "process_failed") {
        const auto kind = failure_kind(json::string_at(step, "kind").value_or("browser"));
        out["kind"] = failure_name(kind);
        // A browser exit closes every controller and environment at once and clears current_page,
        // so later steps get "no page". The failure events still reach the page captured above.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            for (auto& controller : controllers) controller->lost();
            for (auto& environment : environments) environment->browser_gone();
            current_page = Ref<WebView>();
        }
        // `count` reports `every_ms` apart (a hang is reported again while it
        // lasts), each recorded as {"event":"ProcessFailed","n":..}.
        const int count = static_cast<int>(json::int_at(step, "count").value_or(1));
        const int every = static_cast<int>(json::int_at(step, "every_ms").value_or(0));
        out["count"] = count;
        record.write(out);
        for (int n = 0; n < count; ++n) {
            // Each report holds its own reference to the page, so the page outlives its
            // controller's Close until the last report has run.
            ui.post_after(n * every, [page, kind, n] {
                record.write({{"event", "ProcessFailed"}, {"kind", failure_name(kind)}, {"n", n}});
                page->fail(kind);
            });
        }
        // The step line was recorded before the reports were posted, so it comes before them in
        // seq order.
        return;
    } else if (op == "reload") {
        // As the user's F5 (or the page's location.reload()).
        page->navigate(page->source(), true);
    } else if (op == "permission") {
        page->ask_permission(out);
    } else if (op == "download") {
        page->start_download(out);
    } else {
        out["error"] = "unknown step";
    }
    record.write(std::move(out));
}

// Reads steps (JSON lines) from the test's socket and runs each on the creator thread.
void start_control() {
    const std::string port = env_text(L"VORN_FAKE_WEBVIEW2_CONTROL");
    // With no port set, no socket is opened and steps never arrive. Recording then goes only to
    // the log file.
    if (port.empty()) return;
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
    SOCKET control = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is parsed as decimal text, and the connection always goes to 127.0.0.1.
    address.sin_port = ::htons(static_cast<u_short>(std::stoi(port)));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    // A failed connect is only recorded, which reaches the file alone, and no reader thread
    // starts.
    if (control == INVALID_SOCKET || ::connect(control, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        record.write({{"event", "control"}, {"connected", false}});
        return;
    }
    // From here on, every recorded line also goes to the test over this socket.
    record.connect(control);
    record.write({{"event", "control"}, {"connected", true}});
    // The reader thread only splits and parses. Each step is posted, so run_step always runs on
    // the creator thread in the order the steps arrived.
    std::thread([control] {
        std::string pending;
        char buffer[4096];
        int got;
        while ((got = ::recv(control, buffer, sizeof(buffer), 0)) > 0) {
            pending.append(buffer, static_cast<std::size_t>(got));
            // A line split across reads waits in pending until its newline arrives. Lines that do
            // not parse are dropped without being recorded.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                auto parsed = json::parse(pending.substr(0, end));
                pending.erase(0, end + 1);
                if (parsed) ui.post([step = std::move(*parsed.parsed)] { run_step(step); });
            }
        }
    }).detach();
}

}  // namespace

// ---- the loader's exports

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // Opened first so the call itself and everything after it are logged.
    record.open();
    // The thread making this first call becomes the creator thread. Every later call and
    // completion is checked against it.
    ui.start();
    // The control socket is set up once per process, however many environments are created.
    static bool control_started = false;
    if (!control_started) {
        control_started = true;
        start_control();
    }
    const std::string fail = env_text(L"VORN_FAKE_WEBVIEW2_FAIL");
    record.write({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
                  {"browserFolder", browser_folder ? json::value(text(browser_folder)) : json::value(nullptr)},
                  {"userDataFolder", user_data_folder ? json::value(text(user_data_folder)) : json::value(nullptr)},
                  {"options", options != nullptr}});
    // A null handler is refused after the call has been recorded.
    if (!done) return E_POINTER;
    // As the real loader does when no runtime is installed: fails at once, no callback.
    if (fail == "environment") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(done);
    // The handler is kept referenced for good and never invoked.
    if (fail == "environment-never") {
        never_completed.push_back([handler] {});
        return S_OK;
    }
    // Both outcomes run later on the creator thread. The handler failure is reported through
    // Invoke with E_FAIL and no environment.
    auto complete = [handler, fail] {
        if (fail == "environment-handler") {
            record.write({{"event", "EnvironmentCreated"}, {"hr", "E_FAIL"}});
            handler->Invoke(E_FAIL, nullptr);
            return;
        }
        Ref<Environment> environment(new Environment, false);
        // Every environment is kept, so a browser exit can mark each one gone.
        environments.push_back(environment);
        record.write({{"event", "EnvironmentCreated"}, {"hr", "S_OK"}, {"n", environments.size()}});
        handler->Invoke(S_OK, environment.get());
    };
    if (env_text(L"VORN_FAKE_WEBVIEW2_HOLD") == "until-close") {
        // Queued until the program's main window is gone, then delivered at
        // once: a completion that was on its way when the window closed.
        record.write({{"event", "EnvironmentHeld"}});
        // Polls by posting itself again, sleeping 5 ms on each turn. Other posted work can still
        // run between polls.
        struct Wait {
            static void poll(std::function<void()> complete) {
                // The main window is looked up by its class name. Once none is found, the
                // completion is delivered in that same turn.
                if (::FindWindowW(L"VornMainWindow", nullptr)) {
                    ::Sleep(5);
                    ui.post([complete] { poll(complete); });
                    return;
                }
                record.write({{"event", "EnvironmentReleased"}});
                complete();
            }
        };
        ui.post([complete] { Wait::poll(complete); });
        return S_OK;
    }
    // Normal path: the completion is posted and arrives on a later turn of the loop, after this
    // export has returned.
    ui.post(complete);
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    record.open();
    record.write({{"call", "GetAvailableCoreWebView2BrowserVersionString"}});
    // The "environment" knob fails this query the same way as environment creation. Any other
    // setting returns a version string, which the caller frees with CoTaskMemFree.
    if (env_text(L"VORN_FAKE_WEBVIEW2_FAIL") == "environment") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return give("0.0.0.0 fake", version);
}
