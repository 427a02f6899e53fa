/*
 * Runs the program's Windows shell. A hidden controller window owns the tray icon, receives
 * hand-overs from a second start and runs work posted from any thread; a main window hosts the
 * page through a PageHost. run creates the controller, claims the single instance, starts the
 * optional test channel, runs setup, creates the main window and attaches the page, whose ready,
 * failed and broken callbacks decide what shows. Other threads reach window state only through
 * post, which sends a heap callable to the controller. Test commands arrive as JSON lines on
 * standard input, and reports leave as JSON lines on standard output.
 */
#include "shell/win/win_app.hpp"

#include "shell/win/page_recovery.hpp"
#include "shell/win/single_instance.hpp"
#include "windows/wide_text.hpp"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>

namespace vorn::shell::win {

namespace {

using platform::win::narrow;
using platform::win::widen;

// Private message numbers above WM_APP. For the two that carry pointers, ownership passes to the
// controller's handler, which frees them; the sender keeps ownership only when posting fails.
constexpr UINT kCallMessage = WM_APP + 1;       // lParam: a heap std::function<void()>
constexpr UINT kTestLineMessage = WM_APP + 2;   // lParam: a heap std::string
constexpr UINT kTrayMessage = WM_APP + 3;       // the tray icon's notifications
// Every NOTIFYICONDATAW call (add, modify, set version, delete) uses this id with the controller
// window, so all of them address the same icon.
constexpr UINT kTrayIconUid = 1;                // the only icon of the hand-over window
// Tray menu command ids, matched in the controller's WM_COMMAND only when the high word is zero (a
// menu source).
constexpr UINT kMenuOpen = 1001;
constexpr UINT kMenuQuit = 1002;
// Task dialog button ids for the quit confirmation; the message box fallback maps its OK/Cancel
// answer onto these same values.
constexpr int kQuitButton = 2001;
constexpr int kCancelButton = 2002;
// Child-control ids of the in-window failure text and its reload button, created by
// show_page_failure.
constexpr int kFailureTextId = 3001;
constexpr int kReloadButtonId = 3002;
constexpr wchar_t kMainClass[] = L"VornMainWindow";
// Resource id of the application icon, loaded at both the small and the large system icon size.
constexpr int kIconResource = 1;

// Title and text of the quit confirmation; the title is also reported, narrowed, when that dialog
// opens.
constexpr std::wstring_view kQuitTitle = L"退出 Vorn";
constexpr std::wstring_view kQuitText = L"退出后，Codex 将无法使用 Claude 模型。";

// The system's DPI for the window's first size; later moves to other
// monitors are the system's to scale.
int system_dpi() {
    // A null window asks for the screen's device context; if none is returned, 96 (the 100% scale)
    // is used.
    HDC screen = ::GetDC(nullptr);
    int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    // A non-positive answer also falls back to 96, so later MulDiv calls never scale by zero.
    return dpi > 0 ? dpi : 96;
}

// The outer size of a window whose client area is width × height logical pixels.
SIZE outer_size(int width, int height, DWORD style, DWORD ex_style, int dpi) {
    // Scales logical pixels to physical by dpi/96 (800 wide at 144 dpi gives MulDiv(800, 144, 96)
    // = 1200), then grows the rectangle by the frame and caption of the given style, with no menu.
    RECT rect{0, 0, ::MulDiv(width, dpi, 96), ::MulDiv(height, dpi, 96)};
    ::AdjustWindowRectEx(&rect, style, FALSE, ex_style);
    // AdjustWindowRectEx makes left and top negative, so the outer size is taken as right minus
    // left and bottom minus top.
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// Client-area size in physical pixels as a JSON object, used in test reports.
json::object client_size(HWND window) {
    RECT rect{};
    ::GetClientRect(window, &rect);
    return {{"width", rect.right - rect.left}, {"height", rect.bottom - rect.top}};
}

}  // namespace

std::string system_error_text(unsigned long code) { return platform::win::describe_error(code); }

WinApp::WinApp(WinAppOptions options) : options_(std::move(options)) {}

// Frees only the menu, font and lock handle held here. Windows end through the message flow, and
// the tray icon is removed at the end of run.
WinApp::~WinApp() {
    if (tray_menu_) ::DestroyMenu(tray_menu_);
    if (failure_font_) ::DeleteObject(failure_font_);
    if (instance_lock_) ::CloseHandle(instance_lock_);
}

// ---- start-up ---------------------------------------------------------------

int WinApp::run(HINSTANCE instance) {
    // Stored first: class registration, icon loading and window creation below all need the module
    // handle.
    instance_ = instance;
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    // The icon resource is loaded at the system's small and large icon widths; either handle stays
    // null when loading fails, and later code checks for that.
    const int small = ::GetSystemMetrics(SM_CXSMICON);
    const int big = ::GetSystemMetrics(SM_CXICON);
    icon_big_ = static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, big, big, 0));
    icon_small_ =
        static_cast<HICON>(::LoadImageW(instance_, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, small, small, 0));

    // Reports the failure, prints it to stderr and shows a message box, then yields exit code 1,
    // which run returns directly.
    auto fail_start = [this](const std::string& why) {
        const std::string text = "启动失败: " + why;
        report({{"kind", "startup-failed"}, {"message", text}});
        std::cerr << text << std::endl;
        ::MessageBoxW(nullptr, widen(text).c_str(), widen(options_.window.title).c_str(), MB_OK | MB_ICONERROR);
        return 1;
    };

    // The controller must exist before the single-instance claim, which is given this window; a
    // failure's reason is taken from GetLastError.
    if (!create_controller()) return fail_start(system_error_text(::GetLastError()));
    if (options_.single_instance) {
        ClaimResult claimed = claim_instance(options_.identifier, controller_);
        // Another instance accepted the hand-over, so this one exits with 0 without opening
        // anything.
        if (claimed.claim == InstanceClaim::handed_over) return 0;
        if (claimed.claim == InstanceClaim::failed) return fail_start(claimed.error);
        // The lock handle is kept until destruction, so the claim lasts as long as the object.
        instance_lock_ = claimed.lock;
    }
    // The channel starts before setup, so a setup or window failure is reported on it too.
    if (options_.test_hooks) start_test_channel();
    if (options_.hooks.setup) {
        // setup returns an optional error text; any value aborts start-up with that text.
        if (auto error = options_.hooks.setup()) return fail_start(*error);
    }
    if (!create_main_window()) return fail_start(system_error_text(::GetLastError()));
    // The window shows once its page is there: never an empty one.
    if (options_.page) {
        // The host gets the main window and the dispatch hook. ready shows the window, failed ends
        // the program through a dialog, and broken puts failure text and a reload button in the
        // window.
        options_.page->attach(main_, options_.hooks.dispatch,
                              {.ready = [this] { show_at_start(); },
                               .failed = [this](std::string text) { fail_page(std::move(text)); },
                               .broken = [this](std::string text) { show_page_failure(text); }});
    } else {
        // Without a page host there is nothing to wait for, so the window shows at once.
        show_at_start();
    }

    MSG message;
    int code = 0;
    for (;;) {
        // GetMessageW returns 0 on WM_QUIT, whose wParam carries the code given to
        // PostQuitMessage, and -1 on error, which ends the loop with 1.
        BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            code = static_cast<int>(message.wParam);
            break;
        }
        if (got < 0) {
            code = 1;
            break;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // The icon is deleted after the loop, so the shell does not keep an icon for an exited
    // process.
    if (tray_added_) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = controller_;
        data.uID = kTrayIconUid;
        ::Shell_NotifyIconW(NIM_DELETE, &data);
    }
    // A failed page forces exit code 1, whatever code the quit message carried.
    return page_failed_ ? 1 : code;
}

// started_ makes this run once; later ready or broken callbacks neither show the window again nor
// report again.
void WinApp::show_at_start() {
    if (!main_ || started_) return;
    started_ = true;
    // A window configured as invisible still counts as started, so show_now can display it later.
    if (options_.window.visible) {
        ::ShowWindow(main_, SW_SHOWNORMAL);
        ::UpdateWindow(main_);
    }
    report({{"kind", "window"}, {"visible", options_.window.visible}, {"client", client_size(main_)}});
}

// The page cannot be shown: no window stays, the user learns why and how to
// mend it, and the program ends with 1.
void WinApp::fail_page(std::string text) {
    // Only the first failure acts; later callbacks return at once.
    if (page_failed_) return;
    page_failed_ = true;
    // Destroying the window runs WM_DESTROY, which detaches the page and, because page_failed_ is
    // already set, posts no quit with 0.
    if (main_) ::DestroyWindow(main_);
    // Asked outside the runtime's callback that brought the failure.
    post([this, text = std::move(text)] {
        show_fatal_box(text);
        ::PostQuitMessage(1);
    });
}

// The page failed too often: its text and a button to load it again take its
// place; tray, bridge and the program stay.
void WinApp::show_page_failure(const std::string& text) {
    // Without a main window (destroyed, or the page already failed) there is nowhere to show the
    // failure.
    if (!main_) return;
    // Earlier failure controls are removed first, so repeated breaks never stack controls.
    clear_page_failure();
    // The font is built once from the system message font and kept until destruction; if the
    // metrics cannot be read, the controls keep their default font.
    if (!failure_font_) {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof(metrics);
        if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
            failure_font_ = ::CreateFontIndirectW(&metrics.lfMessageFont);
    }
    // Both controls are created at zero size; layout_page_failure gives them their places.
    failure_text_ = ::CreateWindowExW(0, L"STATIC", widen(text).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                                      0, 0, 0, 0, main_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFailureTextId)),
                                      instance_, nullptr);
    failure_button_ = ::CreateWindowExW(0, L"BUTTON", widen(kReloadButton).c_str(),
                                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0, 0, main_,
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kReloadButtonId)), instance_,
                                        nullptr);
    for (HWND control : {failure_text_, failure_button_}) {
        if (control && failure_font_) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(failure_font_), TRUE);
    }
    layout_page_failure();
    report({{"kind", "page-broken"}, {"message", text}});
    // A page that never came up: the window shows with the failure instead.
    show_at_start();
}

// The text sits 32 logical pixels from the top-left, as wide as the client minus 64 pixels of
// margin but at least 100, and 120 high; the button sits below at 168. At 144 dpi with a
// 1200-pixel client, px(64) = 96, so the text is 1104 wide.
void WinApp::layout_page_failure() {
    if (!main_ || !failure_text_) return;
    RECT client{};
    ::GetClientRect(main_, &client);
    const UINT dpi = ::GetDpiForWindow(main_);
    // GetDpiForWindow returns 0 for an invalid window; 96 is used then.
    auto px = [dpi](int logical) { return ::MulDiv(logical, dpi ? static_cast<int>(dpi) : 96, 96); };
    const int width = std::max<int>(client.right - px(64), px(100));
    ::MoveWindow(failure_text_, px(32), px(32), width, px(120), TRUE);
    if (failure_button_) ::MoveWindow(failure_button_, px(32), px(168), px(120), px(32), TRUE);
}

void WinApp::clear_page_failure() {
    if (failure_text_) ::DestroyWindow(failure_text_);
    if (failure_button_) ::DestroyWindow(failure_button_);
    // Cleared so layout and the reload check in WM_COMMAND skip controls that no longer exist.
    failure_text_ = failure_button_ = nullptr;
}

// Shows a blocking error dialog titled with the window title and returns once the user dismisses
// it.
void WinApp::show_fatal_box(const std::string& text) {
    const std::wstring title = widen(options_.window.title), content = widen(text);
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hInstance = instance_;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    // Our own text: the system's button speaks the system's language.
    const TASKDIALOG_BUTTON ok[] = {{IDOK, L"确定"}};
    config.pButtons = ok;
    config.cButtons = 1;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = content.c_str();
    // The callback needs both the object and the text. The context lives on this stack frame,
    // which outlasts the modal TaskDialogIndirect call.
    struct Context {
        WinApp* self;
        const std::string* text;
    } context{this, &text};
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&context);
    // The captureless lambda converts to the callback pointer. TDN_CREATED records the dialog so
    // the test op "dialog" can click it and reports it, and TDN_DESTROYED clears it.
    config.pfCallback = [](HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR data) -> HRESULT {
        auto* c = reinterpret_cast<Context*>(data);
        if (notification == TDN_CREATED) {
            c->self->fatal_dialog_ = dialog;
            c->self->report({{"kind", "fatal"}, {"message", *c->text}});
        } else if (notification == TDN_DESTROYED) {
            c->self->fatal_dialog_ = nullptr;
        }
        return S_OK;
    };
    // When the task dialog cannot be shown, the callback never ran, so the report is made here and
    // a plain message box shows the same text.
    if (FAILED(::TaskDialogIndirect(&config, nullptr, nullptr, nullptr))) {
        report({{"kind", "fatal"}, {"message", text}});
        ::MessageBoxW(nullptr, content.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
    }
    // Cleared again in case the dialog ended without TDN_DESTROYED having run.
    fatal_dialog_ = nullptr;
}

bool WinApp::create_controller() {
    // Sandboxed instances take no hand-overs: their window has a class of its
    // own, so a normal start never finds one of them.
    std::wstring window_class = hand_over_class(options_.identifier);
    // With single_instance off the class name gains a suffix, so a start looking up the plain
    // hand-over class never matches this window.
    if (!options_.single_instance) window_class += L".sandbox";
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = controller_proc;
    wc.hInstance = instance_;
    wc.lpszClassName = window_class.c_str();
    // An existing registration of the class is accepted; any other failure leaves GetLastError set
    // for run's message.
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    // A hidden top-level window (never shown): a second start finds it, the
    // tray icon and its menu report to it, and it hears "TaskbarCreated".
    controller_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, window_class.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, instance_, this);
    // RegisterWindowMessageW gives every process the same number for this name; 0 means the call
    // failed, which on_controller checks before comparing.
    taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    return controller_ != nullptr;
}

bool WinApp::create_main_window() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = main_proc;
    wc.hInstance = instance_;
    wc.hIcon = icon_big_;
    wc.hIconSm = icon_small_;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kMainClass;
    // As for the controller, a class already registered in this process is accepted.
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

    const MainWindowOptions& window = options_.window;
    DWORD style = WS_OVERLAPPEDWINDOW;
    // Non-resizable windows lose the sizing border and the maximize box; outer_size then accounts
    // for the thinner frame.
    if (!window.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    // The configured client size is scaled once by the system DPI; later DPI changes come through
    // WM_DPICHANGED.
    const SIZE size = outer_size(window.width, window.height, style, 0, system_dpi());
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    // Centers in the work area, which leaves out the taskbar: with a 0..1920 work area and a 1200
    // outer width, x = 360. A window larger than the work area is pinned to its left or top edge
    // instead of going off-screen.
    if (window.center) {
        RECT work{};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        x = work.left + (work.right - work.left - size.cx) / 2;
        y = work.top + (work.bottom - work.top - size.cy) / 2;
        if (x < work.left) x = work.left;
        if (y < work.top) y = work.top;
    }
    // this is passed as the creation parameter, so owner() can bind the window to this object at
    // WM_NCCREATE.
    main_ = ::CreateWindowExW(0, kMainClass, widen(window.title).c_str(), style, x, y, size.cx, size.cy, nullptr,
                              nullptr, instance_, this);
    return main_ != nullptr;
}

// ---- window procedures ------------------------------------------------------

// Both windows carry their WinApp from creation on; messages before that
// (and after the handle was let go) get the default handling.
WinApp* WinApp::owner(HWND window, UINT message, LPARAM lparam, HWND WinApp::*handle) {
    // WM_NCCREATE is the first message that carries lpCreateParams; the pointer is stored in the
    // window's user data.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WinApp*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // The object is used only while the given member (controller_ or main_) names this window.
    // Until CreateWindowExW returns, and after WM_DESTROY clears main_, messages get default
    // handling.
    return self && self->*handle == window ? self : nullptr;
}

// Nothing thrown crosses back into the system: it is logged and the message counts as handled.
LRESULT CALLBACK WinApp::controller_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    WinApp* self = owner(window, message, lparam, &WinApp::controller_);
    if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
    try {
        return self->on_controller(message, wparam, lparam);
    } catch (const std::exception& error) {
        self->log(std::string("窗口消息处理出错：") + error.what());
    } catch (...) {
        self->log("窗口消息处理出错");
    }
    // After an exception the message's result is 0.
    return 0;
}

// Same binding and exception guard as controller_proc, keyed on main_.
LRESULT CALLBACK WinApp::main_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    WinApp* self = owner(window, message, lparam, &WinApp::main_);
    if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
    try {
        return self->on_main(message, wparam, lparam);
    } catch (const std::exception& error) {
        self->log(std::string("窗口消息处理出错：") + error.what());
    } catch (...) {
        self->log("窗口消息处理出错");
    }
    return 0;
}

LRESULT WinApp::on_controller(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case kCallMessage: {
        // The posted callable is adopted by a unique_ptr, so it is freed even when it throws.
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
        (*fn)();
        return 0;
    }
    case kTestLineMessage: {
        // Same ownership transfer for a test line read by the input thread.
        std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lparam));
        on_test_line(*line);
        return 0;
    }
    case kTrayMessage:
        // Version 4 notifications: the event in the low word, the anchor point in wParam.
        on_tray_event(LOWORD(lparam), GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
        return 0;
    case WM_COMMAND:
        // A zero high word marks a menu command. Both ids map to the named actions that the test
        // channel's "tray" op also uses.
        if (HIWORD(wparam) == 0 && LOWORD(wparam) == kMenuOpen) handle_tray_menu("open");
        if (HIWORD(wparam) == 0 && LOWORD(wparam) == kMenuQuit) handle_tray_menu("quit");
        return 0;
    case WM_COPYDATA:
        // Only a copy-data message that is_hand_over accepts counts; any other answers FALSE to
        // its sender.
        if (!is_hand_over(lparam)) return FALSE;
        handle_second_instance();
        return TRUE;
    default:
        // The registered number is only known at run time, so it is matched here; the zero check
        // keeps a failed registration from matching message 0.
        if (message == taskbar_created_ && taskbar_created_ != 0) {
            // The shell restarted and forgot our icon: add it again as it was.
            if (tray_added_) {
                // Cleared so add_tray_icon performs a fresh NIM_ADD instead of treating the icon
                // as present.
                tray_added_ = false;
                if (add_tray_icon() && !tray_visible_) sync_tray_now(false);
            }
            return 0;
        }
        return ::DefWindowProcW(controller_, message, wparam, lparam);
    }
}

LRESULT WinApp::on_main(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_GETMINMAXINFO: {
        // The least track size is the configured minimum client size, turned into an outer size
        // for the current style and DPI, so the user cannot drag the window smaller.
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(main_, GWL_STYLE));
        const UINT dpi = ::GetDpiForWindow(main_);
        const SIZE least = outer_size(options_.window.min_width, options_.window.min_height, style, 0,
                                      dpi ? static_cast<int>(dpi) : system_dpi());
        info->ptMinTrackSize.x = least.cx;
        info->ptMinTrackSize.y = least.cy;
        return 0;
    }
    case WM_SIZE:
        // The page fills the whole client area; any failure controls are placed again over it.
        if (options_.page) {
            RECT client{};
            ::GetClientRect(main_, &client);
            options_.page->resize(client);
        }
        layout_page_failure();
        return 0;
    case WM_COMMAND:
        // Only a click on the reload button while it exists counts. It removes the failure
        // controls and restarts the page, whose callbacks then show the page or break again.
        if (LOWORD(wparam) == kReloadButtonId && HIWORD(wparam) == BN_CLICKED && failure_button_) {
            clear_page_failure();
            log("重新加载窗口里的页面");
            if (options_.page) options_.page->restart();
            return 0;
        }
        return ::DefWindowProcW(main_, message, wparam, lparam);
    case WM_MOVE:
        if (options_.page) options_.page->moved();
        return 0;
    case WM_SETFOCUS:
        // Back from another program (or the tray): typing goes to the page again.
        if (options_.page) options_.page->focus();
        return 0;
    case WM_DPICHANGED: {
        // Moved to a monitor of another scale: take the size the system
        // suggests; the page follows through WM_SIZE, the control its scale.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(main_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_CLOSE:
        // Closing may only hide the window; handle_close decides.
        handle_close();
        return 0;
    case WM_DESTROY:
        // Whatever the runtime still delivers for this window does nothing now.
        if (options_.page) options_.page->detach();
        // The child controls die with this window, so their handles are just dropped.
        failure_text_ = failure_button_ = nullptr;
        // With main_ null, owner() stops routing later messages of this handle here.
        main_ = nullptr;
        // The last window is gone: the program ends (with 1 after the page failed).
        if (!page_failed_) ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(main_, message, wparam, lparam);
    }
}

// ---- work from any thread -----------------------------------------------------

void WinApp::post(std::function<void()> fn) {
    // The callable goes to the heap and its pointer rides in lParam. With no controller, or when
    // the post fails, it is deleted here and the work is dropped.
    auto* heap = new std::function<void()>(std::move(fn));
    if (!controller_ || !::PostMessageW(controller_, kCallMessage, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

void WinApp::emit(std::string_view event, std::string payload_json) {
    // The event name is copied and the payload moved into the lambda, since the caller's view may
    // not outlive the post.
    post([this, event = std::string(event), payload = std::move(payload_json)] {
        if (options_.page) options_.page->post_event(event, payload);
        // Without a page the test channel is the only listener.
        auto parsed = json::parse(payload);
        // A payload that does not parse as JSON is reported as null.
        report({{"kind", "event"},
                {"event", event},
                {"payload", parsed ? std::move(*parsed.parsed) : json::value(nullptr)}});
    });
}

void WinApp::sync_tray(bool wanted) {
    // Tray changes run on the controller's thread, where the tray flags are read and written.
    post([this, wanted] { sync_tray_now(wanted); });
}

void WinApp::show_main_window(std::string_view reason) {
    // The reason is copied into the lambda so it outlives the caller's view.
    post([this, reason = std::string(reason)] { show_now(reason); });
}

void WinApp::log(std::string_view line) const {
    // Lines are dropped when no log hook is set.
    if (options_.hooks.log_line) options_.hooks.log_line(line);
}

// ---- window, tray, second start, quit -----------------------------------------

void WinApp::show_now(const std::string& reason) {
    // Before its page is there the window stays hidden; it shows once the page is.
    if (!main_ || !started_) return;
    // Logs only when the window was hidden, not on every activation.
    if (!::IsWindowVisible(main_)) log(reason + "：重新显示窗口");
    // A minimized window is restored first; SW_SHOW alone would leave it iconic.
    if (::IsIconic(main_)) ::ShowWindow(main_, SW_RESTORE);
    ::ShowWindow(main_, SW_SHOW);
    ::SetForegroundWindow(main_);
    ::SetFocus(main_);
    report({{"kind", "shown"}, {"reason", reason}});
}

void WinApp::handle_close() {
    // The hook decides on each close. With no hook, or when it returns false, the window is
    // destroyed, which ends the program through WM_DESTROY.
    if (options_.hooks.keep_running_on_close && options_.hooks.keep_running_on_close()) {
        ::ShowWindow(main_, SW_HIDE);
        log(kCloseToBackground);
        report({{"kind", "hidden"}});
        return;
    }
    ::DestroyWindow(main_);
}

void WinApp::handle_second_instance() {
    // A second start only logs and brings the window forward through show_now.
    log(kSecondStart);
    show_now("再次打开 Vorn");
}

bool WinApp::add_tray_icon() {
    // The menu is built once and kept for later re-adds. If any item fails, the partial menu is
    // destroyed and the error logged.
    if (!tray_menu_) {
        HMENU menu = ::CreatePopupMenu();
        if (!menu || !::AppendMenuW(menu, MF_STRING, kMenuOpen, L"打开 Vorn") ||
            !::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) || !::AppendMenuW(menu, MF_STRING, kMenuQuit, L"退出 Vorn")) {
            const DWORD error = ::GetLastError();
            if (menu) ::DestroyMenu(menu);
            log(std::string(kTrayFailed) + system_error_text(error));
            return false;
        }
        tray_menu_ = menu;
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = controller_;
    data.uID = kTrayIconUid;
    // NIF_SHOWTIP is needed under version 4 for the standard tooltip to appear.
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kTrayMessage;
    // Without an icon resource the icon is built without an image of its own.
    if (icon_small_) {
        data.uFlags |= NIF_ICON;
        data.hIcon = icon_small_;
    }
    // The copy leaves the last character untouched, so the zero from initialisation ends even a
    // cut-off tooltip.
    kTrayTooltip.copy(data.szTip, std::size(data.szTip) - 1);
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) {
        log(std::string(kTrayFailed) + "系统没有接受托盘图标");
        return false;
    }
    // Version 4 sets the callback layout that on_controller decodes (event in lParam, anchor in
    // wParam); the result of this call is not checked.
    data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    // A freshly added icon counts as both present and visible.
    tray_added_ = true;
    tray_visible_ = true;
    return true;
}

// With an icon present, only its hidden state changes. Without one, wanting it hidden does nothing
// and wanting it shown adds it.
void WinApp::sync_tray_now(bool wanted) {
    if (tray_added_) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = controller_;
        data.uID = kTrayIconUid;
        data.uFlags = NIF_STATE;
        data.dwState = wanted ? 0 : NIS_HIDDEN;
        data.dwStateMask = NIS_HIDDEN;
        ::Shell_NotifyIconW(NIM_MODIFY, &data);  // a failure to change visibility is dropped
        tray_visible_ = wanted;
        // The report gives the requested state even if the modify call was refused.
        report({{"kind", "tray"}, {"id", kTrayId}, {"visible", wanted}});
        return;
    }
    if (!wanted) return;
    if (add_tray_icon()) report({{"kind", "tray"}, {"id", kTrayId}, {"visible", true}});
}

void WinApp::on_tray_event(UINT event, int x, int y) {
    switch (event) {
    case WM_LBUTTONUP:
        // Each release counts, also the two of a double click.
        show_now("点托盘图标");
        break;
    // Under version 4 this arrives for a right click and for the keyboard menu key, with the
    // anchor point decoded from wParam.
    case WM_CONTEXTMENU:
        open_tray_menu(x, y);
        break;
    default:
        break;  // presses, other buttons, double-click events, pointer moves
    }
}

void WinApp::open_tray_menu(int x, int y) {
    if (!tray_menu_) return;
    // The menu closes when the user clicks elsewhere only if our window is in front.
    ::SetForegroundWindow(controller_);
    // Reported before TrackPopupMenuEx, which blocks until the menu closes. The WM_NULL posted
    // after it is the usual step so the menu dismisses properly the next time it opens.
    report({{"kind", "menu"}, {"x", x}, {"y", y}});
    ::TrackPopupMenuEx(tray_menu_, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_LEFTALIGN, x, y, controller_, nullptr);
    ::PostMessageW(controller_, WM_NULL, 0, 0);
}

void WinApp::handle_tray_menu(std::string_view id) {
    if (id == "open") {
        show_now("托盘菜单");
    } else if (id == "quit") {
        // Asked after the menu's handler has returned: the dialog runs its own loop.
        post([this] { show_quit_confirmation(); });
    }
}

void WinApp::show_quit_confirmation() {
    // One confirmation at a time. The pending flag covers the gap before TDN_CREATED records the
    // handle; a repeat request only brings an open dialog forward.
    if (quit_dialog_ || quit_dialog_pending_) {
        if (quit_dialog_) ::SetForegroundWindow(quit_dialog_);
        return;
    }
    quit_dialog_pending_ = true;
    const TASKDIALOG_BUTTON buttons[] = {{kQuitButton, L"退出"}, {kCancelButton, L"取消"}};
    const std::wstring title(kQuitTitle), text(kQuitText);
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    // Parented to the main window only when it is visible; otherwise the dialog stands alone.
    config.hwndParent = main_ && ::IsWindowVisible(main_) ? main_ : nullptr;
    config.hInstance = instance_;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_WARNING_ICON;
    config.pszContent = text.c_str();
    config.pButtons = buttons;
    config.cButtons = 2;
    // Cancel is the default, so pressing Enter does not quit.
    config.nDefaultButton = kCancelButton;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
    config.pfCallback = [](HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR data) -> HRESULT {
        auto* self = reinterpret_cast<WinApp*>(data);
        if (notification == TDN_CREATED) {
            self->quit_dialog_ = dialog;
            self->report({{"kind", "dialog"}, {"title", narrow(kQuitTitle)}});
        } else if (notification == TDN_DESTROYED) {
            self->quit_dialog_ = nullptr;
        }
        return S_OK;
    };
    int pressed = 0;
    // Blocks in the dialog's own message loop until a button is pressed or the dialog is
    // cancelled.
    HRESULT shown = ::TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
    // Both are cleared whatever the outcome, so a later request can open a new dialog.
    quit_dialog_pending_ = false;
    quit_dialog_ = nullptr;
    if (FAILED(shown)) {
        // Without the task dialog (an old common-controls library) the plain
        // message box asks the same, with the system's button texts.
        pressed = ::MessageBoxW(config.hwndParent, text.c_str(), title.c_str(),
                                MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDOK
                      ? kQuitButton
                      : kCancelButton;
    }
    // Cancelling the dialog or pressing Cancel both leave the program running.
    const bool confirmed = pressed == kQuitButton;
    report({{"kind", "quit-answer"}, {"confirmed", confirmed}});
    // Confirmed: exit code 0 even while the bridge is in use.
    if (confirmed) ::PostQuitMessage(0);
}

// ---- test channel (sandbox mode only) -------------------------------------------

void WinApp::report(json::object line) {
    // Lines are written only with test hooks on; the mutex keeps lines from different threads
    // whole.
    if (!options_.test_hooks) return;
    std::lock_guard lock(report_mutex_);
    // std::endl flushes, so the reader sees each line at once.
    std::cout << json::write_compact(line) << std::endl;
}

void WinApp::start_test_channel() {
    // Only the controller handle is captured, so the thread touches no members of this object.
    HWND target = controller_;
    std::thread([target] {
        HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
        std::string pending;
        char buffer[4096];
        DWORD got = 0;
        // Reading ends at end of input, on a read error, or when there is no usable input handle.
        while (input && input != INVALID_HANDLE_VALUE && ::ReadFile(input, buffer, sizeof(buffer), &got, nullptr) &&
               got > 0) {
            pending.append(buffer, got);
            // Each newline-terminated line is split off in order. Reading "a\nb" posts "a" and
            // keeps "b" until more bytes come; a final line without a newline is never posted.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                auto* line = new std::string(pending.substr(0, end));
                pending.erase(0, end + 1);
                // Ownership of the line passes with the post; it is deleted here only when posting
                // fails.
                if (!::PostMessageW(target, kTestLineMessage, 0, reinterpret_cast<LPARAM>(line))) delete line;
            }
        }
    }).detach();
    // The first report gives the process id.
    report({{"kind", "started"}, {"pid", static_cast<std::int64_t>(::GetCurrentProcessId())}});
}

void WinApp::on_test_line(const std::string& line) {
    // Lines that do not parse as JSON are ignored without a report.
    auto parsed = json::parse(line);
    if (!parsed) return;
    const json::value& cmd = *parsed.parsed;
    const std::string op(json::string_at(cmd, "op").value_or(""));
    if (op == "close") {
        // A posted WM_CLOSE goes through handle_close, just as a user's close does.
        if (main_) ::PostMessageW(main_, WM_CLOSE, 0, 0);
    } else if (op == "tray") {
        handle_tray_menu(json::string_at(cmd, "item").value_or(""));
    } else if (op == "tray_event") {
        // The notifications the shell sends for the icon, by name.
        const std::string event(json::string_at(cmd, "event").value_or(""));
        // Maps event names onto the notification codes the shell would send; an unknown name gives
        // 0 and nothing is sent.
        const UINT code = event == "left-up"     ? WM_LBUTTONUP
                          : event == "left-down" ? WM_LBUTTONDOWN
                          : event == "left-double" ? WM_LBUTTONDBLCLK
                          : event == "right-up"  ? WM_RBUTTONUP
                          : event == "context"   ? WM_CONTEXTMENU
                          : event == "move"      ? WM_MOUSEMOVE
                                                 : 0;
        // Sent synchronously with a fixed anchor of (20, 20) in wParam and the event in lParam's
        // low word, the version 4 layout that on_controller decodes.
        if (code) ::SendMessageW(controller_, kTrayMessage, MAKEWPARAM(20, 20), MAKELPARAM(code, kTrayIconUid));
    } else if (op == "dialog") {
        // The fatal dialog comes first and is only ever acknowledged; the quit dialog is answered
        // with quit for "ok" and cancel for anything else.
        if (fatal_dialog_) {
            ::PostMessageW(fatal_dialog_, TDM_CLICK_BUTTON, IDOK, 0);
        } else if (quit_dialog_) {
            const bool ok = json::string_at(cmd, "response") == "ok";
            ::PostMessageW(quit_dialog_, TDM_CLICK_BUTTON, ok ? kQuitButton : kCancelButton, 0);
        }
    } else if (op == "visible") {
        report({{"kind", "visible"}, {"value", main_ && ::IsWindowVisible(main_) != FALSE}});
    } else if (op == "window") {
        // "exists" is always given; the other fields are added only while the main window exists.
        json::object out{{"kind", "window"}, {"exists", main_ != nullptr}};
        if (main_) {
            RECT outer{};
            ::GetWindowRect(main_, &outer);
            RECT work{};
            ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            out["visible"] = ::IsWindowVisible(main_) != FALSE;
            out["client"] = client_size(main_);
            out["outer"] = json::object{{"left", outer.left}, {"top", outer.top}, {"right", outer.right},
                                        {"bottom", outer.bottom}};
            out["work"] = json::object{{"left", work.left}, {"top", work.top}, {"right", work.right},
                                       {"bottom", work.bottom}};
            // Titles are read into a bounded buffer, so longer ones are cut at 255 characters.
            wchar_t title[256] = {};
            ::GetWindowTextW(main_, title, 255);
            out["title"] = narrow(title);
            if (failure_text_) {
                wchar_t failure[1024] = {};
                ::GetWindowTextW(failure_text_, failure, 1023);
                out["failure"] = narrow(failure);
            }
        }
        report(std::move(out));
    } else if (op == "resize") {
        // Asks for a size below the minimum; the window keeps its least size.
        if (main_) {
            // A missing width or height becomes 0, which the minimum track size then raises.
            const int width = static_cast<int>(json::int_at(cmd, "width").value_or(0));
            const int height = static_cast<int>(json::int_at(cmd, "height").value_or(0));
            ::SetWindowPos(main_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    } else if (op == "reload_button") {
        // Presses the in-window failure's button as a click would.
        report({{"kind", "reload_button"}, {"exists", failure_button_ != nullptr}});
        // BM_CLICK makes the button send BN_CLICKED to the main window, which runs the same reload
        // path as a real click.
        if (failure_button_) ::SendMessageW(failure_button_, BM_CLICK, 0, 0);
    } else if (op == "tray_state") {
        // The icon counts as visible only while it is present.
        report({{"kind", "tray_state"}, {"exists", tray_added_}, {"visible", tray_added_ && tray_visible_}});
    } else if (op == "exit") {
        ::PostQuitMessage(static_cast<int>(json::int_at(cmd, "code").value_or(0)));
    } else if (!options_.hooks.test_op || !options_.hooks.test_op(op, cmd)) {
        // Reached only after all built-in ops failed to match and either no test_op hook exists or
        // it returned false.
        report({{"kind", "unknown-op"}, {"op", op}});
    }
}

}  // namespace vorn::shell::win
