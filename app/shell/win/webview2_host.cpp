// The page host on WebView2: the loader from beside the program, one
// environment, one controller filling the main window, the embedded front end
// answered for the app's origin, the navigation policy, and the command
// channel. Every call on the control happens on the window thread: results of
// the dispatcher's workers come back through a window message, and reach the
// page only while the document that asked is still the one shown.
//
// The page's troubles stay the page's (page_recovery.hpp): a hung renderer is
// waited for, a renderer or browser that ended is started again, and a page
// that keeps failing is replaced by a plain text in the window. Only a start
// that never gets a page ends the program.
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
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace vorn::shell::win {

namespace {

using platform::win::narrow;
using platform::win::widen;

constexpr UINT kRunMessage = WM_APP + 1;  // lParam: a heap std::function<void()>
constexpr UINT_PTR kCreationTimer = 1;
constexpr wchar_t kRelayClass[] = L"VornPageHostRelay";
// The page's token: 16 random bytes in hex; anything shorter is a failed random source.
constexpr std::size_t kTokenBytes = 16;
// What a reply becomes when the control refuses it.
constexpr std::string_view kUndeliverable = "reply not delivered";

#ifdef NDEBUG
constexpr bool kReleaseBuild = true;
#else
constexpr bool kReleaseBuild = false;
#endif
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
    // Nothing thrown crosses back into the runtime.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return fn_(args...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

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
        gone_ = true;
        close_controller();
        environment_.reset();
        if (relay_) ::DestroyWindow(relay_);
        // The loader stays loaded: the runtime's threads may still run in it.
    }

    void attach(HWND window, CommandHandler dispatch, PageHostEvents events) override {
        window_ = window;
        dispatch_ = std::move(dispatch);
        events_ = std::move(events);
        token_ = service::random_hex(kTokenBytes);
        // Without a secret the channel would answer anyone: no page then.
        if (token_.size() < kTokenBytes * 2) return fail_start(NTE_FAIL);
        // The runtime wants a single-threaded apartment on the window's thread.
        const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(com) && com != RPC_E_CHANGED_MODE) return fail_start(com);
        if (!create_relay()) return fail_start(HRESULT_FROM_WIN32(::GetLastError()));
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
        const HRESULT hr = post_to_page(event_message(event, payload_json));
        if (FAILED(hr)) log_once(logged_event_failure_, "页面没有收下事件 " + std::string(event) + "：" + hresult_text(hr));
    }

    void detach() override {
        if (gone_) return;
        gone_ = true;
        ++attempt_;
        if (relay_) ::KillTimer(relay_, kCreationTimer);
        close_controller();
        environment_.reset();
    }

    void restart() override {
        if (gone_ || !broken_) return;
        broken_ = false;
        failures_.clear();
        hang_.alive();
        report({{"kind", "page-restart"}});
        create_environment();
    }

private:
    // ---- start-up ---------------------------------------------------------------

    bool create_relay() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
            // Nothing thrown leaves the window procedure.
            try {
                if (message == kRunMessage) {
                    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
                    (*fn)();
                    return 0;
                }
                if (message == WM_TIMER && wparam == kCreationTimer) {
                    ::KillTimer(hwnd, kCreationTimer);
                    if (auto* self = reinterpret_cast<WebView2Host*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
                        self->creation_too_slow();
                    return 0;
                }
            } catch (...) {
                return 0;
            }
            return ::DefWindowProcW(hwnd, message, wparam, lparam);
        };
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kRelayClass;
        if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
        relay_ = ::CreateWindowExW(0, kRelayClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        if (relay_) ::SetWindowLongPtrW(relay_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return relay_ != nullptr;
    }

    // Runs `fn` on the window thread later; from any thread.
    void on_window_thread(std::function<void()> fn) {
        auto* heap = new std::function<void()>(std::move(fn));
        if (!relay_ || !::PostMessageW(relay_, kRunMessage, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
    }

    // One try at environment and controller. Callbacks of an earlier try (or
    // after the window went) find `attempt_` moved on and do nothing.
    void create_environment() {
        const int attempt = ++attempt_;
        creating_ = true;
        ::SetTimer(relay_, kCreationTimer, static_cast<UINT>(options_.creation_limit.count()), nullptr);
        if (!loader_) {
            // By full path: never whatever the DLL search path would find first.
            const std::filesystem::path loader_path = program_folder() / kLoaderName;
            loader_ = ::LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (!loader_) return creation_failed(HRESULT_FROM_WIN32(::GetLastError()));
        }
        auto create = reinterpret_cast<CreateEnvironment>(
            reinterpret_cast<void*>(::GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
        if (!create) return creation_failed(HRESULT_FROM_WIN32(::GetLastError()));
        const std::filesystem::path data = options_.user_data_folder ? options_.user_data_folder() : "";
        std::error_code ignored;
        if (!data.empty()) std::filesystem::create_directories(data, ignored);
        auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this, attempt](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                if (attempt != attempt_) return S_OK;
                if (FAILED(result) || !environment) {
                    creation_failed(FAILED(result) ? result : E_FAIL);
                    return S_OK;
                }
                environment_.share(environment);
                create_controller(attempt);
                return S_OK;
            });
        // A missing runtime fails right here and never calls the handler.
        const HRESULT started = create(nullptr, data.empty() ? nullptr : data.c_str(), nullptr, done.get());
        if (FAILED(started) && attempt == attempt_) creation_failed(started);
    }

    void create_controller(int attempt) {
        auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [this, attempt](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                if (attempt != attempt_) {
                    // Too late (or the window is gone): this control is never shown.
                    if (SUCCEEDED(result) && controller) controller->Close();
                    return S_OK;
                }
                if (FAILED(result) || !controller) {
                    creation_failed(FAILED(result) ? result : E_FAIL);
                    return S_OK;
                }
                const HRESULT set_up = set_up_controller(controller, attempt);
                if (FAILED(set_up)) creation_failed(set_up);
                return S_OK;
            });
        const HRESULT started = environment_->CreateCoreWebView2Controller(window_, done.get());
        if (FAILED(started) && attempt == attempt_) creation_failed(started);
    }

    HRESULT set_up_controller(ICoreWebView2Controller* controller, int attempt) {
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
            [this, attempt](HRESULT result, LPCWSTR) -> HRESULT {
                if (attempt != attempt_) return S_OK;
                if (FAILED(result)) {
                    creation_failed(result);
                    return S_OK;
                }
                // Created: from here on the page's own troubles count, not the creation's.
                creating_ = false;
                ::KillTimer(relay_, kCreationTimer);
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
        if (kReleaseBuild) {
            // No reload, find or print keys, and no saved form data: the page
            // handles API keys. An older runtime without these is logged, not refused.
            Com<ICoreWebView2Settings3> keys;
            if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(keys.out()))) &&
                keys) {
                keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
            } else {
                log("WebView2 运行时不支持关闭浏览器快捷键");
            }
            Com<ICoreWebView2Settings4> forms;
            if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings4, reinterpret_cast<void**>(forms.out()))) &&
                forms) {
                forms->put_IsGeneralAutofillEnabled(FALSE);
                forms->put_IsPasswordAutosaveEnabled(FALSE);
            } else {
                log("WebView2 运行时不支持关闭自动填充");
            }
        }
        return S_OK;
    }

    // Adds one event handler; its token is removed again with the controller,
    // whatever happens to the handlers after it.
    template <class Target, class Add, class Remove, class HandlerInterface>
    HRESULT listen(Target* target, Add add, Remove remove, const Com<HandlerInterface>& handler) {
        EventRegistrationToken token{};
        const HRESULT hr = (target->*add)(handler.get(), &token);
        if (SUCCEEDED(hr)) removals_.push_back([target, remove, token] { (target->*remove)(token); });
        return hr;
    }

    HRESULT add_event_handlers() {
        HRESULT hr = S_OK;
        ICoreWebView2* view = webview_.get();
        auto resources = handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                if (!gone_) answer_resource(args);
                return S_OK;
            });
        if (FAILED(hr = listen(view, &ICoreWebView2::add_WebResourceRequested,
                               &ICoreWebView2::remove_WebResourceRequested, resources)))
            return hr;
        auto navigation = handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                if (!gone_) on_navigation(args);
                return S_OK;
            });
        if (FAILED(hr = listen(view, &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
                               navigation)))
            return hr;
        auto content = handler<ICoreWebView2ContentLoadingEventHandler>(
            IID_ICoreWebView2ContentLoadingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                // The new document replaces the old one: replies for it go nowhere.
                ++document_;
                return S_OK;
            });
        if (FAILED(hr = listen(view, &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
                               content)))
            return hr;
        auto completed = handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
                if (!gone_) on_navigation_completed(args);
                return S_OK;
            });
        if (FAILED(hr = listen(view, &ICoreWebView2::add_NavigationCompleted,
                               &ICoreWebView2::remove_NavigationCompleted, completed)))
            return hr;
        auto new_window = handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                if (!gone_) on_new_window(args);
                return S_OK;
            });
        if (FAILED(hr = listen(view, &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
                               new_window)))
            return hr;
        auto message = handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                if (!gone_) on_message(args);
                return S_OK;
            });
        if (FAILED(hr = listen(view, &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
                               message)))
            return hr;
        const int attempt = attempt_;
        auto failed = handler<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this, attempt](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
                // Not inside the control's own event: the controller may be closed.
                on_window_thread([this, attempt, kind] {
                    if (attempt == attempt_ && !gone_) on_process_failed(kind);
                });
                return S_OK;
            });
        if (FAILED(hr = listen(view, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed, failed)))
            return hr;
        if (kReleaseBuild) {
            // No prompts for the camera, notifications or the like: the page asks for none.
            auto permission = handler<ICoreWebView2PermissionRequestedEventHandler>(
                IID_ICoreWebView2PermissionRequestedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
                    COREWEBVIEW2_PERMISSION_KIND kind{};
                    args->get_PermissionKind(&kind);
                    args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                    report({{"kind", "permission-denied"}, {"permission", static_cast<int>(kind)}});
                    if (denied_permissions_.insert(static_cast<int>(kind)).second)
                        log("页面请求的权限已拒绝（种类 " + std::to_string(static_cast<int>(kind)) + "）");
                    return S_OK;
                });
            if (FAILED(hr = listen(view, &ICoreWebView2::add_PermissionRequested,
                                   &ICoreWebView2::remove_PermissionRequested, permission)))
                return hr;
            // Nor downloads: nothing the page offers is saved to disk.
            if (SUCCEEDED(webview_->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(webview4_.out()))) &&
                webview4_) {
                auto download = handler<ICoreWebView2DownloadStartingEventHandler>(
                    IID_ICoreWebView2DownloadStartingEventHandler,
                    [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                        args->put_Cancel(TRUE);
                        report({{"kind", "download-cancelled"}});
                        log_once(logged_download_, "页面开始的下载已取消");
                        return S_OK;
                    });
                if (FAILED(hr = listen(webview4_.get(), &ICoreWebView2_4::add_DownloadStarting,
                                       &ICoreWebView2_4::remove_DownloadStarting, download)))
                    return hr;
            } else {
                log("WebView2 运行时不支持拦截下载");
            }
        }
        return S_OK;
    }

    void navigate_to_start() {
        if (!webview_) return;
        // The next navigation to start is this one; its end says whether the page is there.
        awaiting_start_ = true;
        start_navigation_.reset();
        const HRESULT hr = webview_->Navigate(widen(kStartPage).c_str());
        if (FAILED(hr)) {
            awaiting_start_ = false;
            return page_failure(hr, Recovery::recreate);
        }
        report({{"kind", "loaded"}, {"uri", kStartPage}});
    }

    void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
        UINT64 id = 0;
        args->get_NavigationId(&id);
        if (!start_navigation_ || *start_navigation_ != id) return;
        start_navigation_.reset();
        BOOL success = FALSE;
        args->get_IsSuccess(&success);
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        args->get_WebErrorStatus(&status);
        report({{"kind", "navigation-completed"}, {"success", success != FALSE}, {"status", static_cast<int>(status)}});
        if (!success) {
            // Stopped by a later navigation: that one decides.
            if (status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) return;
            log("页面没有加载成功（状态 " + std::to_string(static_cast<int>(status)) + "）");
            return page_failure(E_FAIL, Recovery::reload);
        }
        hang_.alive();
        if (!shown_) {
            shown_ = true;
            if (events_.ready) events_.ready();
        }
    }

    // ---- the runtime failing ----------------------------------------------------

    enum class Recovery { reload, recreate };

    void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        if (broken_ || !controller_) return;
        switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            // A state, reported again while it lasts: waited for, up to the limit.
            if (!hang_.report(PageClock::now(), options_.hang_limit)) {
                report({{"kind", "unresponsive"}});
                if (hang_.first()) log("页面暂时没有响应，等待它恢复");
                return;
            }
            log("页面长时间没有响应，重新加载");
            return page_failure(HRESULT_FROM_WIN32(ERROR_TIMEOUT), Recovery::reload);
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            log("页面的进程结束了，重新加载");
            return page_failure(E_FAIL, Recovery::reload);
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            log("WebView2 的浏览器进程结束了，重新创建");
            return page_failure(E_FAIL, Recovery::recreate);
        default:
            // Helper processes (GPU, utilities) the runtime restarts itself.
            return;
        }
    }

    // A failure of the page: recovered while the sliding window allows, else
    // the page stays down and the window says so.
    void page_failure(HRESULT code, Recovery recovery) {
        if (gone_ || broken_) return;
        ++document_;  // whatever document there was is gone
        hang_.alive();
        if (!failures_.admit(PageClock::now())) return give_up(code);
        report({{"kind", "process-failed"}, {"browser", recovery == Recovery::recreate}});
        if (recovery == Recovery::reload && webview_) {
            navigate_to_start();
            return;
        }
        // A browser process that ended takes its environment with it: both anew.
        close_controller();
        environment_.reset();
        create_environment();
    }

    void give_up(HRESULT code) {
        broken_ = true;
        // The window shows the failure instead of the page: no "ready" after this.
        shown_ = true;
        ++attempt_;
        creating_ = false;
        ::KillTimer(relay_, kCreationTimer);
        close_controller();
        environment_.reset();
        const std::uint32_t value = static_cast<std::uint32_t>(code);
        log("页面接连出错，不再自动重新加载：" + hresult_text(value));
        report({{"kind", "page-broken"}, {"code", hresult_text(value)}});
        if (events_.broken) events_.broken(page_broken_text(value));
    }

    // Environment or controller could not be made: at start the program ends
    // with the box, later it is one more failure of the page.
    void creation_failed(HRESULT code) {
        if (gone_) return;
        ++attempt_;
        creating_ = false;
        ::KillTimer(relay_, kCreationTimer);
        if (!shown_) return fail_start(code);
        log("WebView2 没能重新创建：" + hresult_text(static_cast<std::uint32_t>(code)));
        page_failure(code, Recovery::recreate);
    }

    void creation_too_slow() {
        if (gone_ || !creating_) return;
        log("WebView2 在限定时间内没有创建出来");
        creation_failed(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    }

    void close_controller() {
        // Every token added is removed, also after a set-up that stopped half way.
        if (webview_) {
            for (auto& remove : removals_) remove();
        }
        removals_.clear();
        webview4_.reset();
        webview_.reset();
        if (controller_) controller_->Close();
        controller_.reset();
        start_navigation_.reset();
        awaiting_start_ = false;
    }

    void fail_start(HRESULT code) {
        if (failed_ || gone_) return;
        failed_ = true;
        ++attempt_;
        if (relay_) ::KillTimer(relay_, kCreationTimer);
        close_controller();
        environment_.reset();
        if (events_.failed) events_.failed(webview_failure_text(static_cast<std::uint32_t>(code)));
    }

    // ---- what the page asks for ---------------------------------------------------

    void answer_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
        Com<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.out())) || !request || !environment_) return;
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
        HRESULT hr = S_OK;
        if (file) {
            Com<IStream> body(::SHCreateMemStream(reinterpret_cast<const BYTE*>(file->body.data()),
                                                  static_cast<UINT>(file->body.size())));
            hr = body ? environment_->CreateWebResourceResponse(body.get(), 200, L"OK",
                                                               widen(app_file_headers(*file)).c_str(), response.out())
                      : E_OUTOFMEMORY;
            if (FAILED(hr)) {
                log_once(logged_resource_failure_, "页面文件没能交给 WebView2：" + hresult_text(static_cast<std::uint32_t>(hr)));
                response.reset();
                hr = environment_->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error",
                                                             L"Cache-Control: no-store", response.out());
            }
        } else {
            hr = environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"Cache-Control: no-store",
                                                         response.out());
        }
        if (SUCCEEDED(hr) && response) hr = args->put_Response(response.get());
        if (FAILED(hr) || !response)
            log_once(logged_resource_failure_, "页面请求没能得到回答：" + hresult_text(static_cast<std::uint32_t>(hr)));
    }

    void on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        const std::string uri = take_text(raw);
        BOOL user = FALSE;
        args->get_IsUserInitiated(&user);
        const Navigation decision = decide_navigation({.uri = uri, .user_gesture = user != FALSE});
        if (decision == Navigation::load) {
            // The shown document is on its way out: its replies go nowhere from here.
            ++document_;
            if (awaiting_start_) {
                awaiting_start_ = false;
                UINT64 id = 0;
                if (SUCCEEDED(args->get_NavigationId(&id))) start_navigation_ = id;
            }
            return;
        }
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
        // A page that posts is not hung.
        hang_.alive();
        switch (request.call) {
        case PageCall::ignore:
            report({{"kind", "refused"}});
            return;
        case PageCall::refuse:
            report({{"kind", "refused"}});
            answer(document_, request.doc, request.id, failure_message(request.doc, request.id, "refused"), "");
            return;
        case PageCall::unknown:
            answer(document_, request.doc, request.id, failure_message(request.doc, request.id, "unknown call"), "");
            return;
        case PageCall::drag:
            // Outside this handler: the move loop would hold it until the drag ends.
            on_window_thread([this] {
                if (gone_) return;
                ::ReleaseCapture();
                ::SendMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
            });
            return;
        case PageCall::invoke:
            break;
        }
        report({{"kind", "dispatch"}, {"command", request.command}});
        if (!dispatch_) {
            answer(document_, request.doc, request.id, failure_message(request.doc, request.id, "unknown call"), "");
            return;
        }
        // The reply belongs to the document that asked; a reload on the way drops it.
        dispatch_(request.command, std::move(request.args_json),
                  [this, document = document_, doc = std::move(request.doc), id = std::move(request.id),
                   command = request.command](std::string envelope) {
                      // From a worker thread: the control is touched only on the window thread.
                      on_window_thread([this, document, doc, id, command, envelope = std::move(envelope)] {
                          answer(document, doc, id, reply_message(doc, id, envelope), command);
                      });
                  });
    }

    // Posts a reply to the document `document`, if it is still the one shown;
    // one the control refuses becomes a failure of that call.
    void answer(std::uint64_t document, const std::string& doc, const json::value& id, const std::string& message,
                const std::string& command) {
        if (gone_) return;
        if (document != document_ || !webview_) {
            report({{"kind", "reply-dropped"}, {"command", command}, {"id", id}});
            if (dropped_for_ != document) {
                dropped_for_ = document;
                log("页面已重新加载，丢弃给旧页面的回复（" + (command.empty() ? std::string("-") : command) + "）");
            }
            return;
        }
        const HRESULT hr = post_to_page(message);
        if (SUCCEEDED(hr)) return;
        log("回复没能交给页面（" + command + "）：" + hresult_text(static_cast<std::uint32_t>(hr)));
        const HRESULT again = post_to_page(failure_message(doc, id, kUndeliverable));
        if (FAILED(again)) log("连失败的回复也没能交给页面：" + hresult_text(static_cast<std::uint32_t>(again)));
    }

    // Posts a message to the page, only while the control shows the app's own
    // page (S_FALSE when it does not).
    HRESULT post_to_page(const std::string& message) {
        if (!webview_) return S_FALSE;
        LPWSTR raw = nullptr;
        const HRESULT source = webview_->get_Source(&raw);
        if (FAILED(source)) {
            if (raw) ::CoTaskMemFree(raw);
            return source;
        }
        if (!is_app_uri(take_text(raw))) return S_FALSE;
        return webview_->PostWebMessageAsJson(widen(message).c_str());
    }

    void report(json::object line) {
        if (options_.report) options_.report(std::move(line));
    }

    void log(const std::string& line) {
        if (options_.log) options_.log(line);
    }

    void log_once(bool& done, const std::string& line) {
        if (done) return;
        done = true;
        log(line);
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
    Com<ICoreWebView2_4> webview4_;
    std::vector<std::function<void()>> removals_;
    // Which try at creation is current; callbacks of others do nothing.
    int attempt_ = 0;
    bool creating_ = false;
    // Which document is shown: moves on with every navigation, new content and failure.
    std::uint64_t document_ = 0;
    std::uint64_t dropped_for_ = ~std::uint64_t{0};
    // The host's own navigation to the start page, until it completes.
    bool awaiting_start_ = false;
    std::optional<UINT64> start_navigation_;
    FailureWindow failures_;
    HangWatch hang_;
    std::set<int> denied_permissions_;
    bool shown_ = false;   // "ready" was given
    bool failed_ = false;  // start-up failed: the program ends
    bool broken_ = false;  // the page stays down until restart()
    bool gone_ = false;    // the window is gone
    bool logged_event_failure_ = false, logged_download_ = false, logged_resource_failure_ = false;
};

}  // namespace

std::unique_ptr<PageHost> make_webview2_host(WebView2Options options) {
    return std::make_unique<WebView2Host>(std::move(options));
}

}  // namespace vorn::shell::win
