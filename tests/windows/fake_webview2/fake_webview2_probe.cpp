// A tiny page host that drives the fake WebView2 runtime the way a real host
// would, so the fake's own rules can be tested without the program: it loads
// WebView2Loader.dll from its own folder, serves a three-file page under
// https://probe.invalid/, cancels foreign navigations, refuses new windows,
// echoes page messages and reloads after a process failure. One message
// ("from a worker") is answered from another thread on purpose, so the fake's
// thread rule is seen to bite. Observations go to standard output as JSON lines.
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include "util/json.hpp"
#include "windows/wide_text.hpp"

#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <type_traits>

namespace {

using namespace vorn;
using platform::win::narrow;
using platform::win::widen;

// Prints one JSON object per line. std::endl flushes the stream, so each observation is on
// standard output as soon as it is made, even if the probe stops right after.
void say(json::object line) { std::cout << json::write_compact(line) << std::endl; }

// A completion or event handler around a function.
template <class Interface, class... Args>
class Handler final : public Interface {
public:
    // Wraps the function that Invoke calls. The object begins with one reference (refs_), which
    // belongs to whoever receives the pointer from handler().
    explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
    // Only IID_IUnknown is answered. Any other interface id gets E_NOINTERFACE with *out cleared,
    // even the id of the handler interface itself.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid != IID_IUnknown) return *out = nullptr, E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // When the count falls to zero the object deletes itself. The returned count is whatever was
    // left after the decrement.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }
    // Passes the event or completion arguments through unchanged and returns the stored function's
    // HRESULT as the call's own result.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    std::function<HRESULT(Args...)> fn_;
    ULONG refs_ = 1;
};

// std::type_identity_t keeps Args from being deduced from the lambda. Callers therefore name
// Interface and Args outright, and the lambda converts to std::function.
template <class Interface, class... Args>
Interface* handler(std::type_identity_t<std::function<HRESULT(Args...)>> fn) {
    return new Handler<Interface, Args...>(std::move(fn));
}

// Turns a COM-allocated wide string into narrow text and frees the original. A null value yields
// an empty string.
std::string take(LPWSTR value) {
    std::string out = value ? narrow(value) : "";
    ::CoTaskMemFree(value);
    return out;
}

// The trailing slash matters: serve drops all of kPage but its last character, so the path it
// matches keeps its leading slash.
const char* kPage = "https://probe.invalid/";
// Maps each request path to its content type and body. The pages name relative files (style.css,
// img/dot.svg, ./chunk.js) and /data/missing.json, which has no entry and is answered with 404.
const std::pair<const char*, std::pair<const char*, const char*>> kFiles[] = {
    {"/index.html", {"text/html", "<html><script type=\"module\" src=\"/app.js\"></script>"
                                  "<link rel=\"stylesheet\" href=\"style.css\"><a href=\"https://elsewhere.test/\">x</a>"}},
    {"/app.js", {"text/javascript", "import(\"./chunk.js\"); fetch(\"/data/missing.json\");"}},
    {"/chunk.js", {"text/javascript", "export const a = 1;"}},
    {"/style.css", {"text/css", "body { background: url(img/dot.svg); } i { background: url(data:x) }"}},
    {"/img/dot.svg", {"image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"}},
};

ICoreWebView2Environment* environment = nullptr;
ICoreWebView2Controller* controller = nullptr;
ICoreWebView2* webview = nullptr;
HWND window = nullptr;
// True while a create call is running on this thread. Completion handlers log it, which shows
// whether they ran before that call returned.
bool inside_call = false;
// Limits the response to a process failure to a single Reload.
bool reloaded = false;

void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ICoreWebView2WebResourceRequest* request = nullptr;
    args->get_Request(&request);
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    request->Release();
    const std::string path = take(uri).substr(std::string(kPage).size() - 1);
    // An unmatched path keeps 404, an empty body and only Cache-Control. A match replaces all of
    // the headers with its Content-Type and a default-src 'self' policy.
    int status = 404;
    std::string body, headers = "Cache-Control: no-store";
    for (const auto& [name, file] : kFiles) {
        if (path == name) {
            status = 200;
            body = file.second;
            headers = std::string("Content-Type: ") + file.first + "\r\nContent-Security-Policy: default-src 'self'";
        }
    }
    IStream* stream = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
    ICoreWebView2WebResourceResponse* response = nullptr;
    environment->CreateWebResourceResponse(stream, status, status == 200 ? L"OK" : L"Not Found",
                                           widen(headers).c_str(), &response);
    args->put_Response(response);
    // The response now belongs to args, so the probe releases its own references to the response
    // and the stream.
    response->Release();
    stream->Release();
}

// Sets up the new webview in this order: settings, a logged ExecuteScript, the resource filter and
// event handlers, a document script, bounds, and last Navigate. Everything is registered before
// navigation begins. Navigate's HRESULT becomes the controller completion's return value.
HRESULT on_webview() {
    // One token serves every registration, and each add_ call overwrites it.
    EventRegistrationToken token{};
    ICoreWebView2Settings* settings = nullptr;
    webview->get_Settings(&settings);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->Release();
    // ExecuteScript is called with no completion handler. Only its immediate HRESULT is recorded.
    say({{"probe", "executeScript"}, {"hr", webview->ExecuteScript(L"1", nullptr)}});
    // Covers every resource context under the page origin, so the page's scripts, styles, images
    // and fetches all reach serve.
    webview->AddWebResourceRequestedFilter(L"https://probe.invalid/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    webview->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2WebResourceRequestedEventArgs*>([](ICoreWebView2*, auto* args) {
            serve(args);
            return S_OK;
        }),
        &token);
    webview->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>(
            [](ICoreWebView2*, auto* args) {
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                if (!take(uri).starts_with(kPage)) args->put_Cancel(TRUE);
                return S_OK;
            }),
        &token);
    webview->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>(
            [](ICoreWebView2*, auto* args) { return args->put_Handled(TRUE); }),
        &token);
    webview->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>(
            [](ICoreWebView2*, auto* args) {
                LPWSTR text = nullptr;
                // Messages that are not strings make TryGetWebMessageAsString fail and get no
                // reply.
                if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;  // not a string: ignored
                const std::string message = take(text);
                const std::wstring reply = widen(json::write_compact(json::object{{"echo", message}}));
                if (message == "from a worker") {
                    HRESULT hr = S_OK;
                    // The post runs on a new thread, and the handler waits for it with join. The
                    // lambda captures hr and reply by reference, which holds only because join
                    // returns before either goes out of scope.
                    std::thread([&] { hr = webview->PostWebMessageAsJson(reply.c_str()); }).join();
                    say({{"probe", "workerPost"}, {"hr", hr}});
                } else {
                    webview->PostWebMessageAsJson(reply.c_str());
                }
                return S_OK;
            }),
        &token);
    webview->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
            [](ICoreWebView2*, auto* args) {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                args->get_ProcessFailedKind(&kind);
                say({{"probe", "processFailed"}, {"kind", static_cast<int>(kind)}});
                // Only the first failure triggers a Reload. Later failures are only logged.
                if (!reloaded) webview->Reload();
                reloaded = true;
                return S_OK;
            }),
        &token);
    // Sets window.probe in every document the webview creates from now on.
    webview->AddScriptToExecuteOnDocumentCreated(L"window.probe = 1;", nullptr);
    RECT client{};
    ::GetClientRect(window, &client);
    // Fits the webview to the window's current client area. window_proc keeps it fitted after
    // resizes.
    controller->put_Bounds(client);
    return webview->Navigate(L"https://probe.invalid/index.html");
}

// Before the controller exists, WM_SIZE has nothing to resize. On WM_DESTROY the controller is
// closed before the message loop is told to quit with code 0.
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SIZE && controller) {
        RECT client{};
        ::GetClientRect(hwnd, &client);
        controller->put_Bounds(client);
    }
    if (message == WM_DESTROY) {
        if (controller) controller->Close();
        ::PostQuitMessage(0);
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// The window is created before the environment, because the controller completion needs a parent
// HWND.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"FakeWebView2Probe";
    ::RegisterClassW(&wc);
    window = ::CreateWindowW(wc.lpszClassName, L"probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                             nullptr, instance, nullptr);

    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dll(self);
    // Keeps the executable's folder, including its last backslash. For example, C:\t\probe.exe
    // becomes C:\t\WebView2Loader.dll. With no backslash, npos+1 is 0 and only the bare name
    // remains.
    dll = dll.substr(0, dll.rfind(L'\\') + 1) + L"WebView2Loader.dll";
    // LOAD_WITH_ALTERED_SEARCH_PATH, used with a full path, makes the DLL's own dependencies
    // resolve from the DLL's folder.
    HMODULE loader = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    using Create = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    auto create = loader ? reinterpret_cast<Create>(reinterpret_cast<void*>(
                              ::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")))
                         : nullptr;
    // A missing DLL or a missing export both end here, with a noLoader line and exit code 1.
    if (!create) {
        say({{"probe", "noLoader"}});
        return 1;
    }
    inside_call = true;
    // Arguments are: no browser folder, the user data folder C:\probe-data, and no options.
    const HRESULT created = create(
        nullptr, L"C:\\probe-data", nullptr,
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
            [](HRESULT hr, ICoreWebView2Environment* env) {
                say({{"probe", "environment"}, {"hr", hr}, {"insideCall", inside_call}});
                // A failure posts quit code 1. The message loop then returns that code through
                // wParam.
                if (FAILED(hr)) return ::PostQuitMessage(1), S_OK;
                environment = env;
                env->AddRef();
                // Set again around the nested controller request, because the outer completion may
                // itself run inside create.
                inside_call = true;
                env->CreateCoreWebView2Controller(
                    window, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                    ICoreWebView2Controller*>([](HRESULT hr, ICoreWebView2Controller* made) {
                        say({{"probe", "controller"}, {"hr", hr}, {"insideCall", inside_call}});
                        if (FAILED(hr)) return ::PostQuitMessage(1), S_OK;
                        controller = made;
                        controller->AddRef();
                        // Fills the global webview before on_webview reads it.
                        controller->get_CoreWebView2(&webview);
                        return on_webview();
                    }));
                inside_call = false;
                return S_OK;
            }));
    inside_call = false;
    // Logged after create returns. Any completion that ran synchronously has therefore already
    // printed its line.
    say({{"probe", "create"}, {"hr", created}});
    if (FAILED(created)) return 1;

    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on error. The "> 0" test ends the loop in both
    // cases.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
