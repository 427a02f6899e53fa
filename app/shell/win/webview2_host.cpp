// The page host on WebView2: the loader from beside the program, one
// environment, one controller filling the main window, the embedded front end
// answered for the app's origin, the navigation policy, and the command
// channel. Every call on the control happens on the window thread: results of
// the dispatcher's workers come back through a window message.
#include "shell/win/webview2_host.hpp"

#include "service/atomic_write.hpp"
#include "shell/app_config.hpp"
#include "shell/app_content.hpp"
#include "shell/ipc_script.hpp"
#include "shell/page_messages.hpp"
#include "shell/page_policy.hpp"
#include "windows/wide_text.hpp"

#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <system_error>
#include <utility>

namespace vorn::shell::win {

namespace {

using platform::win::narrow;
using platform::win::widen;

constexpr UINT kRunMessage = WM_APP + 1;  // lParam: a heap std::function<void()>
constexpr wchar_t kRelayClass[] = L"VornPageHostRelay";
constexpr std::wstring_view kLoaderName = L"WebView2Loader.dll";

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Owns one reference of a COM object.
template <class T>
class Com {
public:
    Com() = default;
    explicit Com(T* adopted) : p_(adopted) {}
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { reset(); }
    void reset(T* adopted = nullptr) {
        if (p_) p_->Release();
        p_ = adopted;
    }
    void share(T* borrowed) {
        if (borrowed) borrowed->AddRef();
        reset(borrowed);
    }
    T** out() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// One completion or event handler: a COM object whose Invoke calls `fn`.
template <class Interface, class... Args>
class Handler final : public Interface {
public:
    Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    const IID& iid_;
    std::function<HRESULT(Args...)> fn_;
    std::atomic<ULONG> refs_{1};
};

template <class Interface, class Method>
struct HandlerFor;
template <class Interface, class... Args>
struct HandlerFor<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
    using type = Handler<Interface, Args...>;
};

// A new handler (one reference, owned by the result) for `Interface`.
template <class Interface, class Fn>
Com<Interface> handler(const IID& iid, Fn fn) {
    using H = typename HandlerFor<Interface, decltype(&Interface::Invoke)>::type;
    return Com<Interface>(new H(iid, std::move(fn)));
}

// A string the control allocated, as UTF-8; freed here.
std::string take_text(LPWSTR text) {
    std::string out = text ? narrow(text) : std::string();
    if (text) ::CoTaskMemFree(text);
    return out;
}

std::filesystem::path program_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (got == 0) return {};
        if (got < buffer.size()) {
            buffer.resize(got);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}

class WebView2Host final : public PageHost {
public:
    explicit WebView2Host(WebView2Options options) : options_(std::move(options)) {}
    ~WebView2Host() override {
        close_controller();
        environment_.reset();
        if (relay_) ::DestroyWindow(relay_);
        // The loader stays loaded: the runtime's threads may still run in it.
    }

    void attach(HWND window, CommandHandler dispatch, PageHostEvents events) override {
        window_ = window;
        dispatch_ = std::move(dispatch);
        events_ = std::move(events);
        token_ = service::random_hex(16);
        // The runtime wants a single-threaded apartment on the window's thread.
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(com) && com != RPC_E_CHANGED_MODE) return fail(com);
        if (!create_relay()) return fail(HRESULT_FROM_WIN32(::GetLastError()));
        create_environment();
    }

    void resize(const RECT& client) override {
        if (controller_) controller_->put_Bounds(client);
    }

    void moved() override {
        if (controller_) controller_->NotifyParentWindowPositionChanged();
    }

    void focus() override {
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }

    void post_event(std::string_view event, const std::string& payload_json) override {
        post_to_page(event_message(event, payload_json));
    }

private:
    // ---- start-up ---------------------------------------------------------------

    bool create_relay() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
            if (message != kRunMessage) return ::DefWindowProcW(hwnd, message, wparam, lparam);
            std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
            (*fn)();
            return 0;
        };
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kRelayClass;
        if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
        relay_ = ::CreateWindowExW(0, kRelayClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        return relay_ != nullptr;
    }

    // Runs `fn` on the window thread later; from any thread.
    void on_window_thread(std::function<void()> fn) {
        auto* heap = new std::function<void()>(std::move(fn));
        if (!relay_ || !::PostMessageW(relay_, kRunMessage, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
    }

    void create_environment() {
        // By full path: never whatever the DLL search path would find first.
        const std::filesystem::path loader_path = program_folder() / kLoaderName;
        loader_ = ::LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!loader_) return fail(HRESULT_FROM_WIN32(::GetLastError()));
        auto create = reinterpret_cast<CreateEnvironment>(
            reinterpret_cast<void*>(::GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
        if (!create) return fail(HRESULT_FROM_WIN32(::GetLastError()));
        const std::filesystem::path data = options_.user_data_folder ? options_.user_data_folder() : "";
        std::error_code ignored;
        if (!data.empty()) std::filesystem::create_directories(data, ignored);
        auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                if (FAILED(result) || !environment) {
                    fail(FAILED(result) ? result : E_FAIL);
                    return S_OK;
                }
                environment_.share(environment);
                create_controller();
                return S_OK;
            });
        // A missing runtime fails right here and never calls the handler.
        const HRESULT started = create(nullptr, data.empty() ? nullptr : data.c_str(), nullptr, done.get());
        if (FAILED(started)) fail(started);
    }

    void create_controller() {
        auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [this](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                if (FAILED(result) || !controller) {
                    fail(FAILED(result) ? result : E_FAIL);
                    return S_OK;
                }
                const HRESULT set_up = set_up_controller(controller);
                if (FAILED(set_up)) fail(set_up);
                return S_OK;
            });
        const HRESULT started = environment_->CreateCoreWebView2Controller(window_, done.get());
        if (FAILED(started)) fail(started);
    }

    HRESULT set_up_controller(ICoreWebView2Controller* controller) {
        controller_.share(controller);
        HRESULT hr = controller_->get_CoreWebView2(webview_.out());
        if (FAILED(hr)) return hr;
        if (!webview_) return E_FAIL;
        if (FAILED(hr = apply_settings())) return hr;
        RECT client{};
        ::GetClientRect(window_, &client);
        controller_->put_Bounds(client);
        controller_->put_IsVisible(TRUE);
        if (FAILED(hr = add_event_handlers())) return hr;
        const std::wstring filter = widen(std::string(kAppOrigin) + "/*");
        hr = webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        if (FAILED(hr)) return hr;
        // The page is loaded once the start-up script is in place, so its very
        // first document finds the channel (else it would fall into preview mode).
        const std::wstring script = widen(ipc_init_script_webview2(token_));
        auto added = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [this](HRESULT result, LPCWSTR) -> HRESULT {
                if (FAILED(result)) {
                    fail(result);
                    return S_OK;
                }
                navigate_to_start();
                return S_OK;
            });
        return webview_->AddScriptToExecuteOnDocumentCreated(script.c_str(), added.get());
    }

    HRESULT apply_settings() {
        Com<ICoreWebView2Settings> settings;
        HRESULT hr = webview_->get_Settings(settings.out());
        if (FAILED(hr)) return hr;
        if (!settings) return E_FAIL;
        // A desktop program's page: none of the browser's own menus, bars or tools.
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_AreDevToolsEnabled(options_.dev_tools ? TRUE : FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        settings->put_AreDefaultScriptDialogsEnabled(TRUE);
        settings->put_IsScriptEnabled(TRUE);
        settings->put_IsWebMessageEnabled(TRUE);
        return S_OK;
    }

    HRESULT add_event_handlers() {
        HRESULT hr = S_OK;
        auto resources = handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                answer_resource(args);
                return S_OK;
            });
        if (FAILED(hr = webview_->add_WebResourceRequested(resources.get(), &resource_token_))) return hr;
        auto navigation = handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                on_navigation(args);
                return S_OK;
            });
        if (FAILED(hr = webview_->add_NavigationStarting(navigation.get(), &navigation_token_))) return hr;
        auto new_window = handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                on_new_window(args);
                return S_OK;
            });
        if (FAILED(hr = webview_->add_NewWindowRequested(new_window.get(), &new_window_token_))) return hr;
        auto message = handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                on_message(args);
                return S_OK;
            });
        if (FAILED(hr = webview_->add_WebMessageReceived(message.get(), &message_token_))) return hr;
        auto failed = handler<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
                    // Helper processes (GPU, utilities) the runtime restarts itself.
                    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ||
                        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                        const bool browser_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
                        // Not inside the control's own event: the controller may be closed.
                        on_window_thread([this, browser_gone] { recover(browser_gone); });
                    }
                }
                return S_OK;
            });
        handlers_added_ = true;
        return webview_->add_ProcessFailed(failed.get(), &failed_token_);
    }

    void navigate_to_start() {
        if (!webview_) return;
        const HRESULT hr = webview_->Navigate(widen(kStartPage).c_str());
        if (FAILED(hr)) return fail(hr);
        report({{"kind", "loaded"}, {"uri", kStartPage}});
        if (!shown_) {
            shown_ = true;
            if (events_.ready) events_.ready();
        }
    }

    // ---- the runtime failing ----------------------------------------------------

    // The page is loaded again once; a second failure is final.
    void recover(bool browser_gone) {
        if (failed_ || !controller_) return;
        if (++process_failures_ > 1) return fail(E_FAIL);
        report({{"kind", "process-failed"}, {"browser", browser_gone}});
        if (!browser_gone) {
            if (FAILED(webview_->Reload())) fail(E_FAIL);
            return;
        }
        close_controller();
        create_controller();
    }

    void close_controller() {
        if (webview_ && handlers_added_) {
            webview_->remove_WebResourceRequested(resource_token_);
            webview_->remove_NavigationStarting(navigation_token_);
            webview_->remove_NewWindowRequested(new_window_token_);
            webview_->remove_WebMessageReceived(message_token_);
            webview_->remove_ProcessFailed(failed_token_);
        }
        handlers_added_ = false;
        webview_.reset();
        if (controller_) controller_->Close();
        controller_.reset();
    }

    void fail(HRESULT code) {
        if (failed_) return;
        failed_ = true;
        close_controller();
        if (events_.failed) events_.failed(webview_failure_text(static_cast<std::uint32_t>(code)));
    }

    // ---- what the page asks for ---------------------------------------------------

    void answer_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
        Com<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.out())) || !request) return;
        LPWSTR raw_uri = nullptr, raw_method = nullptr;
        request->get_Uri(&raw_uri);
        request->get_Method(&raw_method);
        const std::string uri = take_text(raw_uri);
        const std::string method = take_text(raw_method);
        Com<ICoreWebView2WebResourceResponse> response;
        std::optional<AppFile> file;
        if (method.empty() || method == "GET" || method == "HEAD") {
            if (auto path = app_path_of(uri)) file = app_file(*path, fresh_style_nonce());
        }
        if (!file) {
            environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"Cache-Control: no-store",
                                                    response.out());
        } else {
            Com<IStream> body(::SHCreateMemStream(reinterpret_cast<const BYTE*>(file->body.data()),
                                                  static_cast<UINT>(file->body.size())));
            environment_->CreateWebResourceResponse(body.get(), 200, L"OK", widen(app_file_headers(*file)).c_str(),
                                                    response.out());
        }
        if (response) args->put_Response(response.get());
    }

    void on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        const std::string uri = take_text(raw);
        BOOL user = FALSE;
        args->get_IsUserInitiated(&user);
        const Navigation decision = decide_navigation({.uri = uri, .user_gesture = user != FALSE});
        if (decision == Navigation::load) return;
        args->put_Cancel(TRUE);
        if (decision == Navigation::open_in_browser) open_outside(uri);
    }

    void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        const std::string uri = take_text(raw);
        BOOL user = FALSE;
        args->get_IsUserInitiated(&user);
        // Handled with no new view given: no window opens, inside or out.
        args->put_Handled(TRUE);
        if (decide_navigation({.uri = uri, .new_window = true, .user_gesture = user != FALSE}) ==
            Navigation::open_in_browser) {
            open_outside(uri);
        }
    }

    void open_outside(const std::string& uri) {
        report({{"kind", "open"}, {"uri", uri}});
        if (!options_.sandbox && options_.open_in_browser) options_.open_in_browser(uri);
    }

    void on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR raw_source = nullptr;
        args->get_Source(&raw_source);
        const std::string source = take_text(raw_source);
        LPWSTR raw_text = nullptr;
        // A message that is not a string is not one of ours.
        if (FAILED(args->TryGetWebMessageAsString(&raw_text))) {
            if (raw_text) ::CoTaskMemFree(raw_text);
            return;
        }
        const std::string text = take_text(raw_text);
        PageRequest request = read_page_message(text, token_, source);
        switch (request.call) {
        case PageCall::ignore:
            report({{"kind", "refused"}});
            return;
        case PageCall::refuse:
            report({{"kind", "refused"}});
            post_to_page(failure_message(request.id, "refused"));
            return;
        case PageCall::unknown:
            post_to_page(failure_message(request.id, "unknown call"));
            return;
        case PageCall::drag:
            // Outside this handler: the move loop would hold it until the drag ends.
            on_window_thread([window = window_] {
                ::ReleaseCapture();
                ::SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
            });
            return;
        case PageCall::invoke:
            break;
        }
        report({{"kind", "dispatch"}, {"command", request.command}});
        if (!dispatch_) {
            post_to_page(failure_message(request.id, "unknown call"));
            return;
        }
        dispatch_(std::move(request.command), std::move(request.args_json),
                  [this, id = std::move(request.id)](std::string envelope) {
                      // From a worker thread: the control is touched only on the window thread.
                      on_window_thread([this, reply = reply_message(id, envelope)] { post_to_page(reply); });
                  });
    }

    // Posts a message to the page, only while the control shows the app's own page.
    void post_to_page(const std::string& message) {
        if (!webview_) return;
        LPWSTR raw = nullptr;
        if (FAILED(webview_->get_Source(&raw))) {
            if (raw) ::CoTaskMemFree(raw);
            return;
        }
        if (!is_app_uri(take_text(raw))) return;
        webview_->PostWebMessageAsJson(widen(message).c_str());
    }

    void report(json::object line) {
        if (options_.report) options_.report(std::move(line));
    }

    WebView2Options options_;
    HWND window_ = nullptr;
    HWND relay_ = nullptr;
    CommandHandler dispatch_;
    PageHostEvents events_;
    std::string token_;
    HMODULE loader_ = nullptr;
    Com<ICoreWebView2Environment> environment_;
    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> webview_;
    EventRegistrationToken resource_token_{}, navigation_token_{}, new_window_token_{}, message_token_{},
        failed_token_{};
    bool handlers_added_ = false;
    bool shown_ = false;
    bool failed_ = false;
    int process_failures_ = 0;
};

}  // namespace

std::unique_ptr<PageHost> make_webview2_host(WebView2Options options) {
    return std::make_unique<WebView2Host>(std::move(options));
}

}  // namespace vorn::shell::win
