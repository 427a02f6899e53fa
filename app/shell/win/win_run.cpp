// Start-up on Windows: the same order as the GTK program (sandbox mode,
// configuration on a thread with an 8 MiB stack, set-up step, dispatcher),
// with the Win32 window layer as the window system and WebView2 showing the
// front end. In sandbox mode the test channel reaches the commands as well.
#include "bridge/mod/bridge.hpp"
#include "codex_config/uses_bridge.hpp"
#include "overrides.hpp"
#include "runtime/runtime.hpp"
#include "shell/dispatch.hpp"
#include "shell/refresh.hpp"
#include "shell/setup.hpp"
#include "shell/win/win_app.hpp"
#include "shell/win/webview2_host.hpp"
#include "shell/win/win_updater.hpp"
#include "windows/codex_processes.hpp"
#include "windows/known_folders.hpp"
#include "windows/shell_open.hpp"
#include "windows/wide_text.hpp"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>

namespace vorn::shell::win {

namespace {

// 8 * 1024 * 1024 = 8,388,608 bytes. It is passed with STACK_SIZE_PARAM_IS_A_RESERVATION, so this
// much address space is reserved for the stack rather than committed up front.
constexpr SIZE_T kConfigThreadStack = 8 * 1024 * 1024;

// Runs build_app_config on a thread with the large stack and blocks until that thread ends, so the
// caller gets the result as if it had called the function directly. It never returns on failure:
// the process ends with code 1.
AppConfig build_config_on_big_stack() {
    // Job lives on the caller's stack. The caller waits for the thread without a time limit, so
    // the pointer handed to the thread stays valid for the thread's whole life.
    struct Job {
        AppConfig config;
        bool ok = false;
    } job;
    HANDLE thread = ::CreateThread(
        nullptr, kConfigThreadStack,
        [](void* data) -> DWORD {
            auto* j = static_cast<Job*>(data);
            j->config = build_app_config();
            // ok is set only after build_app_config has returned, so the waiter can tell a
            // finished build from a thread that ended early.
            j->ok = true;
            return 0;
        },
        &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // The checks run in order: a null handle skips the wait, and a wait that fails or a job that
    // never finished leads to the same exit.
    if (!thread || ::WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0 || !job.ok) {
        // The same text goes to standard error and to a message box, because there is no window or
        // log yet.
        std::cerr << "启动失败: 无法生成应用配置" << std::endl;
        ::MessageBoxW(nullptr, L"启动失败: 无法生成应用配置", L"Vorn", MB_OK | MB_ICONERROR);
        std::fflush(stderr);
        ::ExitProcess(1);
    }
    ::CloseHandle(thread);
    // The handle is closed only on success; the failure path ends the process instead.
    return job.config;
}

// The shell's side the set-up step, the refresh loop and the commands see.
class WinShell final : public Shell {
public:
    // The states are held by reference, so SharedStates must outlive the shell. In run, both live
    // in a stack frame that is never left.
    explicit WinShell(SharedStates& states) : states_(states) {}
    // Until attach runs, app_ is null and every forwarding call does nothing. run attaches before
    // WinApp::run, so output from the set-up step reaches the window.
    void attach(WinApp& app) { app_ = &app; }

    void emit(std::string_view event, std::string payload_json) override {
        if (app_) app_->emit(event, std::move(payload_json));
    }
    // The tray is wanted only when a service exists and Codex is configured to use the bridge;
    // before the service exists, the tray is turned off.
    void sync_tray() override { sync_tray(states_.service && codex_config::codex_uses_bridge(*states_.service)); }
    void sync_tray(bool wanted) override {
        if (app_) app_->sync_tray(wanted);
    }
    void show_main_window(std::string_view reason) override {
        if (app_) app_->show_main_window(reason);
    }

private:
    SharedStates& states_;
    WinApp* app_ = nullptr;
};

// The command layer's framework on Windows: events through the shell, the
// system's opener and file dialog, the tray.
class WinFramework final : public app::Framework {
public:
    explicit WinFramework(Shell& shell) : shell_(shell) {}

    void emit(std::string_view event, const json::value& payload) override {
        shell_.emit(event, json::write_compact(payload));
    }
    // Only success or failure is kept; the error that open_with_system returns is dropped.
    bool open(std::string_view target) override { return platform::win::open_with_system(target).has_value(); }
    bool open_with(const std::filesystem::path& file, std::string_view program) override {
        return platform::win::open_file_with(program, file).has_value();
    }
    std::optional<std::filesystem::path> pick_file(const app::FileDialog& dialog) override {
        // Each dialog filter is copied, name and extensions, into the platform's filter type in
        // the same order.
        std::vector<platform::win::FileFilter> filters;
        for (const auto& filter : dialog.filters) filters.push_back({filter.name, filter.extensions});
        return platform::win::pick_file(dialog.title, filters);
    }
    void sync_tray(bool wanted) override { shell_.sync_tray(wanted); }

private:
    Shell& shell_;
};

}  // namespace

// Always ends through ExitProcess with WinApp::run's code, so the locals of this frame are never
// destroyed. That is why the hooks can capture them by reference. The platform folders are
// installed before launcher paths and configuration are resolved, because those steps come after
// them.
[[noreturn]] void run(HINSTANCE instance) {
    platform::win::install_platform_known_folders();
    platform::win::install_platform_codex_platform();
    // Sandbox mode decides whether test hooks may be on, whether environment overrides are read,
    // whether the single-instance lock applies, and the page host's sandbox flag.
    const bool sandbox = service::resolve_launcher_paths().sandbox;
    auto env = service::process_environment();

    AppConfig config = build_config_on_big_stack();
    // Test hooks need both sandbox mode and VORN_TEST_HOOKS equal to "1".
    const bool test_hooks = sandbox && app::env_opt(env, "VORN_TEST_HOOKS", true) == "1";
    // Tests sign their releases with keys made at test time.
    if (auto key = app::env_opt(env, "VORN_UPDATER_PUBKEY", sandbox)) config.updater.pubkey = *key;

    SharedStates states;
    WinShell shell(states);
    // Empty until the set-up step succeeds. Commands that arrive before that are dropped, and
    // their done callback is never called.
    CommandHandler dispatch;
    // Captures dispatch by reference, so once the set-up step assigns it, the same function serves
    // both the page and the test channel.
    auto run_command = [&](std::string command, std::string args, std::function<void(std::string)> done) {
        if (dispatch) dispatch(std::move(command), std::move(args), std::move(done));
    };

    WinAppOptions options;
    options.identifier = config.identifier;
    // Positional initialisation that follows MainWindowOptions' member order (title, width,
    // height, min sizes, resizable, visible, center). Reordering either side would silently swap
    // values.
    options.window = {config.window.title,     config.window.width,     config.window.height,
                      config.window.min_width, config.window.min_height, config.window.resizable,
                      config.window.visible,   config.window.center};
    // Outside sandbox mode one instance runs; sandboxed ones run side by side.
    options.single_instance = !sandbox;
    options.test_hooks = test_hooks;
    // A failure is turned into "[code] message"; for example, code "x" with message "y" gives "[x]
    // y", and that text ends the start. The dispatcher is created only after setup_app succeeds.
    options.hooks.setup = [&]() -> std::optional<std::string> {
        SetupHooks hooks;
        hooks.env = env;
        hooks.resource_dir = running_program_file().parent_path();
        hooks.repair_bridge = startup_bridge_check;
        // The refresh loop holds the shell by reference on the shared runtime. This is sound only
        // because run never returns.
        hooks.start_refresh = [&shell](std::shared_ptr<service::Service> service) {
            runtime::shared().spawn(refresh_loop(shell, std::move(service)));
        };
        auto ready = setup_app(shell, config, states, hooks);
        if (!ready) return "[" + ready.error().code + "] " + ready.error().message;
        dispatch = make_dispatcher(states, std::make_shared<WinFramework>(shell), program_updater(config));
        return std::nullopt;
    };
    // Asked at each close: true keeps the program in the background instead of ending it.
    options.hooks.keep_running_on_close = [&] {
        return states.service && codex_config::codex_uses_bridge(*states.service);
    };
    options.hooks.log_line = [&](std::string_view line) { log_line(states, line); };
    options.hooks.dispatch = run_command;
    // Null until the WinApp below is built; page.report checks it, so reports made earlier are
    // dropped.
    WinApp* app = nullptr;
    WebView2Options page;
    // One runtime profile per application home (inside the sandbox folder in sandbox mode).
    page.user_data_folder = [&states]() -> std::filesystem::path {
        return states.service ? states.service->paths.app_home / "webview2" : std::filesystem::path();
    };
    page.open_in_browser = [](std::string_view uri) { (void)platform::win::open_with_system(uri); };
    page.sandbox = sandbox;
#ifndef NDEBUG
    page.dev_tools = true;
#endif
    page.report = [&app](json::object line) {
        if (app) app->report(std::move(line));
    };
    page.log = [&states](std::string_view line) { log_line(states, line); };
    // Tests shorten the time limits (sandbox mode only).
    auto limit = [&](std::string_view name, std::chrono::milliseconds fallback) {
        auto text = app::env_opt(env, name, sandbox);
        if (!text) return fallback;
        try {
            const long long ms = std::stoll(*text);
            return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
        } catch (...) {
            return fallback;
        }
    };
    // The fallback is the page host's own default, so an unset variable keeps it.
    page.creation_limit = limit("VORN_WEBVIEW2_CREATION_LIMIT_MS", page.creation_limit);
    page.hang_limit = limit("VORN_WEBVIEW2_HANG_LIMIT_MS", page.hang_limit);
    options.page = make_webview2_host(std::move(page));
    // Knows three operations: invoke, start_bridge and sync_tray. Any other returns false so that
    // WinApp treats it as unknown. It reaches the window through app, which is set before run
    // starts.
    options.hooks.test_op = [&](std::string_view op, const json::value& line) {
        if (op == "invoke") {
            // A command as the page would send it; the reply comes back tagged.
            std::string tag(json::string_at(line, "tag").value_or(""));
            std::string command(json::string_at(line, "command").value_or(""));
            const json::value* args = json::find(line, "args");
            run_command(command, args ? json::write_compact(*args) : "{}",
                                   [&app, tag, command](std::string envelope) {
                                       auto parsed = json::parse(envelope);
                                       app->report({{"kind", "reply"},
                                                    {"tag", tag},
                                                    {"command", command},
                                                    {"reply", parsed ? *parsed.parsed : json::value(nullptr)}});
                                   });
        } else if (op == "start_bridge") {
            // Stands in for a Codex configuration that routes through the bridge.
            json::object out{{"kind", "bridge"}};
            // Without a service, the report carries only its kind, with no address or Codex home.
            if (states.service) {
                auto address = bridge::start_bridge(*states.service, std::nullopt);
                // A bridge that fails to start is reported with an empty address.
                out["address"] = address ? *address : "";
                out["codexHome"] = platform::win::narrow(states.service->paths.codex_home.wstring());
            }
            app->report(std::move(out));
        } else if (op == "sync_tray") {
            shell.sync_tray();
        } else {
            return false;
        }
        return true;
    };

    // WinApp takes over the options, including the page host and the hooks that point back into
    // this frame.
    WinApp window(std::move(options));
    app = &window;
    shell.attach(window);
    const int code = window.run(instance);
    // Both streams are flushed explicitly before ExitProcess, so pending report lines and error
    // text are written out.
    std::fflush(stdout);
    std::fflush(stderr);
    // Background tasks (bridge, refresh, downloads) end with the process.
    ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace vorn::shell::win

// run is [[noreturn]], so the entry point needs no return statement.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { vorn::shell::win::run(instance); }
