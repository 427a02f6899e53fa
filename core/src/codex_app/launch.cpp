/*
 * Quits and starts the Codex app of one installation folder by polling the platform's process
 * lists on an injected Clock, so every wait here sleeps the calling thread. close_codex_windows
 * posts a close to each visible window of the main processes and polls them. It falls back to
 * end_leftovers only when no window is visible, or when every window has stayed shut for a grace
 * period; a window still open at the deadline is reported as a failure instead. start_codex_app
 * spawns the plan from plan_start and waits until a process has been seen without a break for a
 * while. restart_codex puts close before start and handles sandbox mode, and launch_codex_task
 * wraps it with the catalog migration, detection, writing the collected log lines and clearing the
 * config-changed marker.
 */
#include "codex_app/launch.hpp"

#include "codex_app/codex_exe.hpp"
#include "codex_app/packages.hpp"
#include "codex_app/location.hpp"
#include "service/log.hpp"
#include "service/service.hpp"
#include "util/utf8.hpp"


namespace vorn::codex_app {
namespace {

namespace fs = std::filesystem;

// Milliseconds on the Clock's steady time: how long visible windows may take to close, how long
// the app may sit windowless before it is ended, the wait after ending, the whole start window,
// how long a started process must stay up, the poll step, and the settle pauses after ending and
// after quitting.
constexpr std::int64_t kWindowCloseWait = 10'000;
constexpr std::int64_t kBackgroundGrace = 2'500;
constexpr std::int64_t kAfterEndWait = 5'000;
constexpr std::int64_t kStartWait = 30'000;
constexpr std::int64_t kStableFor = 2'500;
constexpr std::int64_t kPoll = 250;
constexpr std::int64_t kPauseAfterEnd = 300;
constexpr std::int64_t kPauseAfterClose = 400;

std::string num(std::int64_t n) { return std::to_string(n); }

// Ends each process; the number that could be ended.
std::size_t end_all(const CodexPlatform& platform, const std::vector<CodexProcess>& processes) {
    std::size_t ended = 0;
    for (const auto& p : processes) {
        // Counts only the ends that terminate_process reports as done, so the result can be below
        // processes.size(); the caller logs both numbers.
        if (terminate_process(platform, p.pid)) ++ended;
    }
    return ended;
}

// Ends what is left of Codex after its windows are gone, then waits for it.
Result<> end_leftovers(const CodexPlatform& platform, const fs::path& folder, std::vector<std::string>& log,
                       Clock& clock, std::int64_t t0) {
    // The main list is ended first; after a short pause the folder's other processes are listed
    // afresh, so processes that exited together with the main ones are not listed again.
    const auto main = list_codex_processes(platform, folder, true);
    const std::size_t main_ended = end_all(platform, main);
    clock.sleep_millis(kPauseAfterEnd);
    std::vector<CodexProcess> others;
    for (auto& p : list_codex_processes(platform, folder, false)) {
        // Codex's own helper services belong to the system, not to this session.
        if (!utf8::ascii_lower(p.name).ends_with("service.exe")) others.push_back(std::move(p));
    }
    const std::size_t others_ended = end_all(platform, others);
    log.push_back("结束进程：主程序 " + std::to_string(main_ended) + "/" + std::to_string(main.size()) + " 个，其余 " +
                  std::to_string(others_ended) + "/" + std::to_string(others.size()) + " 个");

    // The poll window starts after the ends were issued, so it gets the full kAfterEndWait; the
    // log still reports time since t0, the start of the whole quit.
    const std::int64_t start = clock.steady_millis();
    for (;;) {
        if (!is_codex_running(platform, folder)) {
            log.push_back("已退出，一共用了 " + num(clock.steady_millis() - t0) + " 毫秒");
            clock.sleep_millis(kPauseAfterClose);
            return {};
        }
        // Checked after the running test, so a process that is gone on the last poll still counts
        // as a success.
        if (clock.steady_millis() - start >= kAfterEndWait) break;
        clock.sleep_millis(kPoll);
    }
    log.push_back("结束进程后它还在");
    // The did-not-quit failure is returned even though ends were tried: some process of the folder
    // still runs after kAfterEndWait.
    return fail("io", kCodexDidNotQuit);
}

// What start_codex_app spawns, plus the log line that names the way of starting.
struct StartPlan {
    SpawnRequest request;
    std::string how;
};

// Gives nothing when no Codex executable resolves for the folder. An app id leads to a package
// start only when an installed Codex package lives at this same folder; otherwise, and with no app
// id, the executable itself is run.
std::optional<StartPlan> plan_start(const CodexPlatform& platform, const fs::path& folder) {
    auto exe = appx::resolve_codex_exe(platform, folder);
    if (!exe) return std::nullopt;
    if (exe->app_id) {
        for (const auto& package : list_installed_codex_appx(platform)) {
            if (!same_path(package.path, folder)) continue;
            // The family defaults to the fallback constant and is rebuilt as name_publisher from
            // the full name when that parses, e.g. name N and publisher P give N_P.
            std::string family(kFallbackCodexFamily);
            if (auto parsed = parse_package_full_name(package.full_name)) {
                family = parsed->name + "_" + parsed->publisher_id;
            }
            StartPlan plan;
            plan.how = "启动方式：让系统按应用包启动";
            // explorer.exe is given a shell:AppsFolder argument of family!app-id, so the system
            // starts the package instead of this process running its executable.
            plan.request.program = windows_folder() / "explorer.exe";
            plan.request.args = {"shell:AppsFolder\\" + family + "!" + *exe->app_id};
            return plan;
        }
    }
    StartPlan plan;
    plan.how = "启动方式：直接运行主程序";
    plan.request.program = exe->exe;
    // The executable's own folder becomes the working directory, when the path has one.
    if (exe->exe.has_parent_path()) plan.request.working_dir = exe->exe.parent_path();
    // Set, it would make Codex's Electron run as plain Node instead of the app.
    plan.request.env_remove = {"ELECTRON_RUN_AS_NODE"};
    return plan;
}

}  // namespace

// Succeeds at once when no main process runs. Windows are collected only for the main processes'
// ids, and t0 marks the start of the quit for every elapsed time logged, including those in
// end_leftovers.
Result<> close_codex_windows(const CodexPlatform& platform, const fs::path& folder, std::vector<std::string>& log,
                             Clock& clock) {
    const auto processes = list_codex_processes(platform, folder, true);
    if (processes.empty()) return {};
    const auto windows = collect_visible_windows(platform, process_ids(processes));
    log.push_back("退出 Codex：" + std::to_string(processes.size()) + " 个进程，" + std::to_string(windows.size()) +
                  " 个看得见的窗口");
    const std::int64_t t0 = clock.steady_millis();
    if (windows.empty()) {
        log.push_back("没有看得见的窗口，程序在后台");
        return end_leftovers(platform, folder, log, clock, t0);
    }

    for (const auto window : windows) platform.post_close(window);
    // The deadline counts from t0, before the closes were posted, not from the first poll.
    const std::int64_t deadline = t0 + kWindowCloseWait;
    std::optional<std::int64_t> background_since;
    for (;;) {
        // Sleeps before each check, so the windows get one poll step to react before the first
        // look.
        clock.sleep_millis(kPoll);
        const auto left = list_codex_processes(platform, folder, true);
        const std::int64_t now = clock.steady_millis();
        if (left.empty()) {
            log.push_back("关掉窗口后它自己退出了，用了 " + num(now - t0) + " 毫秒");
            clock.sleep_millis(kPauseAfterClose);
            return {};
        }
        const auto open = collect_visible_windows(platform, process_ids(left));
        if (!open.empty()) {
            // Any visible window restarts the background grace, so that time only counts while no
            // window is shown at all.
            background_since.reset();
            if (now >= deadline) {
                // A window that stays open may hold a running task or a question: never force it.
                log.push_back("等了 10 秒，还有 " + std::to_string(open.size()) + " 个窗口开着，没有强行关闭");
                return fail("io", kCodexDidNotQuit);
            }
            continue;
        }
        // The first windowless poll only records the time; ending starts once the app has stayed
        // windowless for kBackgroundGrace, e.g. first seen windowless at 1,000 ms, it is ended at
        // the first poll at or after 3,500 ms.
        if (!background_since) {
            background_since = now;
            continue;
        }
        if (now - *background_since >= kBackgroundGrace) {
            log.push_back("窗口都关了，但程序还留在后台（" + num(now - t0) + " 毫秒）");
            return end_leftovers(platform, folder, log, clock, t0);
        }
    }
}

// Fails with the did-not-start message when no plan can be made or when the spawn itself fails.
Result<> start_codex_app(const CodexPlatform& platform, const fs::path& folder, std::vector<std::string>& log,
                         Clock& clock) {
    auto plan = plan_start(platform, folder);
    if (!plan) return fail("io", kCodexDidNotStart);
    log.push_back(plan->how);
    {
        // The child handle lives only in this block, so it is let go before the wait begins.
        auto child = platform.spawn(plan->request);
        if (!child) {
            log.push_back("启动命令没有发出去：" + child.error().kind);
            return fail("io", kCodexDidNotStart);
        }
        // Not waited on: the handle is let go at once and Codex runs on its own.
    }

    // t0 is taken after the spawn, so the 30 s start window does not include the spawn call.
    const std::int64_t t0 = clock.steady_millis();
    std::optional<std::int64_t> seen_at;
    int disappeared = 0;
    for (;;) {
        const bool running = is_codex_running(platform, folder);
        const std::int64_t now = clock.steady_millis();
        // A process must be seen on consecutive polls that span kStableFor; each time it vanishes,
        // seen_at is cleared, the stable time starts over and the vanish is counted for the final
        // log line.
        if (running) {
            if (!seen_at) {
                log.push_back(num(now - t0) + " 毫秒后看到了它的进程");
                seen_at = now;
            } else if (now - *seen_at >= kStableFor) {
                break;
            }
        } else if (seen_at) {
            ++disappeared;
            log.push_back(num(now - t0) + " 毫秒时它的进程又没了，接着等");
            seen_at.reset();
        }
        // At the limit, a process that has been seen but has not yet been stable for the full time
        // still counts as started, e.g. seen at 29,000 ms and still up at 30,000 ms gives success
        // after only 1 s; a process never seen fails.
        if (now - t0 >= kStartWait) {
            if (seen_at) return {};
            log.push_back("等了 30 秒没有看到它的进程");
            return fail("io", kCodexDidNotStart);
        }
        clock.sleep_millis(kPoll);
    }
    if (disappeared > 0) {
        log.push_back("中间它的进程没了 " + std::to_string(disappeared) + " 次又起来，现在稳住了（一共 " +
                      num(clock.steady_millis() - t0) + " 毫秒）");
    }
    return {};
}

// Needs both a folder and an installed app, else not_found. Sandbox mode returns a message with
// started false and touches no process; that message says restart only when a restart was asked
// for and the app runs.
Result<LaunchOutcome> restart_codex(const CodexPlatform& platform, const CodexAppInfo& app, bool sandbox, bool restart,
                                    std::vector<std::string>& log, Clock& clock) {
    if (!app.folder || !app.installed) return fail("not_found", kCodexNotFound);
    if (sandbox) {
        return LaunchOutcome{restart && app.running ? "沙盒模式：没有真的重启 Codex。" : "沙盒模式：没有真的启动 Codex。",
                             false};
    }
    const fs::path& folder = *app.folder;
    // Only a running app with a restart asked for is closed first; a failed close returns before
    // any start is tried.
    if (app.running && restart) {
        if (auto closed = close_codex_windows(platform, folder, log, clock); !closed) return fail(closed.error());
        if (auto started = start_codex_app(platform, folder, log, clock); !started) return fail(started.error());
        return LaunchOutcome{"Codex 已重启，新配置已生效", true};
    }
    // Otherwise start_codex_app runs even when the app already runs, and its wait then sees the
    // running process; the message reflects app.running as it was detected beforehand.
    if (auto started = start_codex_app(platform, folder, log, clock); !started) return fail(started.error());
    return LaunchOutcome{app.running ? "Codex 已在运行" : "Codex 已启动", true};
}

Result<LaunchOutcome> launch_codex_task(service::Service& service, bool restart) {
    // The catalog migration runs before detection and the start, so Codex starts with the config
    // as the migration left it.
    service::migrate_model_catalog(service);
    const auto app = service::detect_codex_app(service);
    std::vector<std::string> log;
    auto outcome = restart_codex(*service.codex_platform, app, service.paths.sandbox, restart, log, *service.clock);
    // Log lines go to the app log after restart_codex returns, on success and on failure alike,
    // each with a fixed prefix.
    for (const auto& line : log) service::append_log_line(service.paths.app_home, "启动 Codex：" + line);
    // The marker is cleared only on success with restart asked for; that includes sandbox mode,
    // and the case where Codex was not running and was only started.
    if (outcome && restart) {
        service::update_launcher_state(
            service, [](service::ServiceState& state) { state.launcher_state.config_changed_at.reset(); });
    }
    return outcome;
}

}  // namespace vorn::codex_app
