#pragma once
// Closing and starting the Codex app around configuration changes: a running
// Codex is asked to quit the way a user would (its windows are closed) and
// only background leftovers are ended; a start waits until the process has
// stayed up for a moment. All waiting sleeps the calling thread: run these on
// a blocking thread, never on the event loop.
#include "codex_app/detect.hpp"
#include "service/app_error.hpp"
#include "util/clock.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::service {
struct Service;
}

namespace vorn::codex_app {

inline constexpr std::string_view kCodexNotFound = "没有找到 Codex 桌面版，请先安装或手动选择它的位置。";
inline constexpr std::string_view kCodexDidNotQuit =
    "Codex 没有退出（可能还有任务在运行，或者弹了确认框）。请手动退出 Codex，再点“启动 Codex”。";
inline constexpr std::string_view kCodexDidNotStart =
    "Codex 没有启动成功，请从开始菜单手动打开它（在开始菜单里它叫 ChatGPT）。";
inline constexpr std::string_view kFallbackCodexFamily = "OpenAI.Codex_2p2nqsd0c76g0";

struct LaunchOutcome {
    std::string message;
    bool started = false;
    bool operator==(const LaunchOutcome&) const = default;
};

// Quits the Codex of `folder`; lines for the program log are appended to `log`.
Result<> close_codex_windows(const CodexPlatform& platform, const std::filesystem::path& folder,
                             std::vector<std::string>& log, Clock& clock);

// Starts the Codex of `folder` (as a packaged app when it is one) and waits
// until its process has run for 2.5 s.
Result<> start_codex_app(const CodexPlatform& platform, const std::filesystem::path& folder,
                         std::vector<std::string>& log, Clock& clock);

Result<LaunchOutcome> restart_codex(const CodexPlatform& platform, const CodexAppInfo& app, bool sandbox,
                                    bool restart, std::vector<std::string>& log, Clock& clock);

// The body of the launch command: detection, restart_codex, the log lines,
// and the cleared "needs a restart" marker after a successful restart; waits
// on the service's clock.
Result<LaunchOutcome> launch_codex_task(service::Service& service, bool restart);

}  // namespace vorn::codex_app
