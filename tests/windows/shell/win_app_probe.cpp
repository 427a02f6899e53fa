// The Windows window layer with stand-ins for the service: the test channel
// drives it under Wine (tests/windows/shell/window.test.mjs). Whether Codex
// uses the bridge is set by the "bridge" control line; log lines go to the
// file named by VORN_PROBE_LOG; VORN_PROBE_SETUP_ERROR makes the set-up step
// fail; VORN_PROBE_SANDBOX=1 allows several instances.
#include "shell/win/win_app.hpp"

#include "windows/wide_text.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

std::string env_text(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    return value ? vorn::platform::win::narrow(value) : std::string();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    using namespace vorn::shell::win;
    static std::atomic<bool> bridge_in_use{false};
    static std::mutex log_mutex;
    const std::wstring log_file = ::_wgetenv(L"VORN_PROBE_LOG") ? ::_wgetenv(L"VORN_PROBE_LOG") : L"";
    const std::string setup_error = env_text(L"VORN_PROBE_SETUP_ERROR");

    WinAppOptions options;
    options.identifier = "vorn.window.probe";
    options.single_instance = env_text(L"VORN_PROBE_SANDBOX") != "1";
    options.test_hooks = true;
    options.hooks.setup = [setup_error]() -> std::optional<std::string> {
        if (setup_error.empty()) return std::nullopt;
        return setup_error;
    };
    options.hooks.keep_running_on_close = [] { return bridge_in_use.load(); };
    options.hooks.log_line = [log_file](std::string_view line) {
        if (log_file.empty()) return;
        std::lock_guard lock(log_mutex);
        std::ofstream(std::filesystem::path(log_file), std::ios::app | std::ios::binary) << line << "\n";
    };
    WinApp* app = nullptr;
    options.hooks.test_op = [&app](std::string_view op, const vorn::json::value& line) {
        if (op != "bridge") return false;
        bridge_in_use = vorn::json::bool_at(line, "inUse").value_or(false);
        app->sync_tray(bridge_in_use);
        return true;
    };
    WinApp window(std::move(options));
    app = &window;
    return window.run(instance);
}
