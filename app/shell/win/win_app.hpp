#pragma once
// The desktop program's window-system layer on Windows: the main window, the
// tray icon with its menu, the quit confirmation, one instance per session and,
// in sandbox mode, the test channel (control lines on standard input, reports
// on standard output). It knows nothing of the service: whatever it needs to
// decide or write comes through WinAppHooks, so it runs under Wine with the
// real program or with a small test program.
#include "shell/win/page_host.hpp"

#include "util/json.hpp"

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::shell::win {

struct MainWindowOptions {
    std::string title = "Vorn";
    int width = 960;  // client area, logical pixels
    int height = 640;
    int min_width = 820;
    int min_height = 620;
    bool resizable = true;
    bool visible = true;
    bool center = true;
};

struct WinAppHooks {
    // Runs once before the main window exists; an error text ends the start.
    std::function<std::optional<std::string>()> setup;
    // Whether closing the main window only hides it (Codex uses the bridge).
    std::function<bool()> keep_running_on_close;
    // Writes one line to the program log (nothing before the service exists).
    std::function<void(std::string_view)> log_line;
    // Runs one command of the front end; `done` gets the reply envelope on any thread.
    CommandHandler dispatch;
    // Test channel operations beyond the window's own; false when unknown.
    std::function<bool(std::string_view op, const json::value& line)> test_op;
};

struct WinAppOptions {
    std::string identifier;  // names the instance lock and the hand-over window
    MainWindowOptions window;
    bool single_instance = true;
    bool test_hooks = false;
    std::unique_ptr<PageHost> page;  // none: the client area stays empty (window-layer tests)
    WinAppHooks hooks;
};

inline constexpr std::string_view kTrayId = "vorn";
inline constexpr std::wstring_view kTrayTooltip = L"Vorn：本机转换运行中";
inline constexpr std::string_view kCloseToBackground = "关闭窗口：Codex 正通过本机转换使用，Vorn 留在后台";
inline constexpr std::string_view kSecondStart = "又打开了一次 Vorn：已有一个在运行，不再开第二个";
inline constexpr std::string_view kTrayFailed = "托盘图标没有建出来：";

class WinApp {
public:
    explicit WinApp(WinAppOptions options);
    ~WinApp();
    WinApp(const WinApp&) = delete;
    WinApp& operator=(const WinApp&) = delete;

    // Claims the instance, runs the set-up step, shows the main window once
    // its page is there and runs the message loop; returns the process's exit
    // code. A second start outside sandbox mode hands over and returns 0 at
    // once; a start-up failure is shown ("启动失败: …") and returns 1, and so
    // does a page host that cannot start (its own text, no window left).
    int run(HINSTANCE instance);

    // Callable from any thread: the work is done on the window thread.
    void emit(std::string_view event, std::string payload_json);
    void sync_tray(bool wanted);
    void show_main_window(std::string_view reason);

    // One line on standard output in test mode; nothing otherwise. Any thread.
    void report(json::object line);

private:
    static WinApp* owner(HWND window, UINT message, LPARAM lparam, HWND WinApp::*handle);
    static LRESULT CALLBACK controller_proc(HWND, UINT, WPARAM, LPARAM);
    static LRESULT CALLBACK main_proc(HWND, UINT, WPARAM, LPARAM);
    LRESULT on_controller(UINT, WPARAM, LPARAM);
    LRESULT on_main(UINT, WPARAM, LPARAM);

    bool create_controller();
    bool create_main_window();
    void show_at_start();
    void fail_page(std::string text);
    void show_page_failure(const std::string& text);
    void layout_page_failure();
    void clear_page_failure();
    void show_fatal_box(const std::string& text);
    void post(std::function<void()> fn);
    void show_now(const std::string& reason);
    void sync_tray_now(bool wanted);
    bool add_tray_icon();
    void on_tray_event(UINT event, int x, int y);
    void open_tray_menu(int x, int y);
    void handle_tray_menu(std::string_view id);
    void show_quit_confirmation();
    void handle_close();
    void handle_second_instance();
    void start_test_channel();
    void on_test_line(const std::string& line);
    void log(std::string_view line) const;

    WinAppOptions options_;
    HINSTANCE instance_ = nullptr;
    HWND controller_ = nullptr;
    HWND main_ = nullptr;
    HICON icon_big_ = nullptr;
    HICON icon_small_ = nullptr;
    HMENU tray_menu_ = nullptr;
    bool tray_added_ = false;
    bool tray_visible_ = false;
    UINT taskbar_created_ = 0;
    HWND quit_dialog_ = nullptr;
    HWND fatal_dialog_ = nullptr;
    // The page's failure, shown in the main window in its place.
    HWND failure_text_ = nullptr;
    HWND failure_button_ = nullptr;
    HFONT failure_font_ = nullptr;
    bool page_failed_ = false;
    bool started_ = false;  // shown at start (after its page came up)
    bool quit_dialog_pending_ = false;
    HANDLE instance_lock_ = nullptr;
    std::mutex report_mutex_;
};

// UTF-8 from the system's error code, for log lines.
std::string system_error_text(unsigned long code);

}  // namespace vorn::shell::win
