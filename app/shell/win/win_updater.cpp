/*
 * Supplies the Windows updater facility. running_program_file reads this program's path with
 * GetModuleFileNameW, and program_updater fills an UpdaterFacility with the configured updater
 * settings, version, system HTTP client, steady clock and that path. Its install step starts the
 * staged installer and then ends the process with code 0.
 */
#include "shell/win/win_updater.hpp"

#include "shell/win/installer_start.hpp"
#include "util/clock.hpp"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace vorn::shell::win {

// Starts with MAX_PATH wide characters and doubles the buffer while the name fills it completely
// (260, then 520, then 1040). Returns an empty path when the call fails.
std::filesystem::path running_program_file() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A length equal to the buffer size means the name was cut short, so only a smaller length
        // is taken as complete.
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

std::shared_ptr<const update::UpdaterFacility> program_updater(const AppConfig& config) {
    auto facility = std::make_shared<update::UpdaterFacility>();
    facility->settings = config.updater;
    update::UpdateEnv& env = facility->env;
    env.current_version = config.version;
    env.make_client = [](const service::HttpClientOptions& options) { return service::make_system_http_client(options); };
    env.steady_millis = [clock = system_clock()] { return clock->steady_millis(); };
    env.program_path = running_program_file();
    env.start_installer = [](const update::Release& release, const std::filesystem::path& package,
                             const std::filesystem::path& app_home) -> Expected<void, std::string> {
        auto started = start_installer(app_home / "install-staging.noindex", release.version, package);
        // When the start fails, the error goes back to the caller and the program keeps running.
        if (!started) return started;
        // The installer replaces this program: end now, as a confirmed quit does.
        std::fflush(stdout);
        std::fflush(stderr);
        ::ExitProcess(0);
    };
    return facility;
}

}  // namespace vorn::shell::win
