// Closing and starting Codex: the wait loops against a scripted platform and
// a hand-moved clock, and the real thing on this machine's /proc stand-in.
#include "codex_app/launch.hpp"

#include "codex_app/packages.hpp"
#include "linux/codex_processes.hpp"

#include "service/service.hpp"

#include "fakes/fake_codex_platform.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/manual_clock.hpp"
#include "fakes/quick_clock.hpp"
#include "fakes/fake_windows_programs.hpp"
#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vorn::codex_app {
namespace {

namespace fs = std::filesystem;
using testing::FakeCodexPlatform;
using Lines = std::vector<std::string>;

// Close tests compare process images with this folder only; pid 9 below lies outside it and must
// be left alone.
const fs::path kFolder = "C:\\Program Files\\WindowsApps\\Codex";

FakeCodexPlatform::Process codex_process(std::uint32_t pid, std::string name = "ChatGPT.exe") {
    // Every app process gets an image under the app subfolder and creation time 1000.
    return {pid, name, ProcessDetails{kFolder / "app" / name, 1000}};
}

// Shared setup for the close tests: a scripted platform, a hand-moved clock and the lines the
// close logs.
struct CloseFixture {
    FakeCodexPlatform platform;
    ManualClock clock;
    Lines log;

    // Window ids are 100 + pid*10 + i, so pid 7 with two windows gives 170 and 171.
    void windows_for(std::uint32_t pid, int count) {
        for (int i = 0; i < count; ++i) platform.windows.push_back({100u + pid * 10 + i, pid, true});
    }
    // Drops the process and all of its windows, which is how on_sleep hooks act out a quit;
    // processes must already hold a vector, since it is dereferenced.
    void remove_process(std::uint32_t pid) {
        std::erase_if(*platform.processes, [&](const auto& p) { return p.pid == pid; });
        std::erase_if(platform.windows, [&](const auto& w) { return w.pid == pid; });
    }
};

TEST(CloseCodex, NothingRunningNeedsNothing) {
    CloseFixture f;
    // With no matching process the close succeeds at once, with no log line and no sleep.
    EXPECT_TRUE(close_codex_windows(f.platform, kFolder, f.log, f.clock).has_value());
    EXPECT_TRUE(f.log.empty());
    EXPECT_EQ(f.clock.slept(), 0);
}

TEST(CloseCodex, WindowsCloseAndCodexQuitsOnItsOwn) {
    CloseFixture f;
    f.platform.processes = {codex_process(7), codex_process(8), {9, "ChatGPT.exe", ProcessDetails{"C:\\Other\\ChatGPT.exe", 1}}};
    f.windows_for(7, 2);
    f.platform.windows.push_back({999, 9, true});  // another program's window
    const auto t0 = f.clock.steady_millis();
    // Both app processes vanish once 750 ms have passed since start, after their windows were
    // asked to close.
    f.clock.on_sleep = [&](std::int64_t now) {
        if (now - t0 == 750) {
            f.remove_process(7);
            f.remove_process(8);
        }
    };
    ASSERT_TRUE(close_codex_windows(f.platform, kFolder, f.log, f.clock).has_value());
    EXPECT_EQ(f.platform.closed_windows, (std::vector<std::uint64_t>{170, 171}));
    EXPECT_TRUE(f.platform.terminated.empty());
    EXPECT_EQ(f.log, (Lines{"退出 Codex：2 个进程，2 个看得见的窗口", "关掉窗口后它自己退出了，用了 750 毫秒"}));
    // The 750 ms of waiting is followed by another 400 ms sleep after the processes are gone.
    EXPECT_EQ(f.clock.slept(), 750 + 400);
}

TEST(CloseCodex, AWindowThatStaysOpenIsNeverForced) {
    CloseFixture f;
    f.platform.processes = {codex_process(7)};
    f.windows_for(7, 1);
    // The window never closes, so after 10 s the close fails with kCodexDidNotQuit and no process
    // is terminated.
    auto closed = close_codex_windows(f.platform, kFolder, f.log, f.clock);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error(), AppError::make("io", kCodexDidNotQuit));
    EXPECT_TRUE(f.platform.terminated.empty());
    EXPECT_EQ(f.log.back(), "等了 10 秒，还有 1 个窗口开着，没有强行关闭");
    EXPECT_EQ(f.clock.slept(), 10'000);
}

TEST(CloseCodex, BackgroundLeftoversAreEndedButNotTheSystemService) {
    CloseFixture f;
    // pid 21 sits in the folder too, but as CodexService.exe it must survive; 8 counts with 7 as a
    // main program, while helper.exe is counted with the rest.
    f.platform.processes = {codex_process(7), codex_process(8, "codex.exe"),
                            {20, "helper.exe", ProcessDetails{kFolder / "app" / "helper.exe", 1}},
                            {21, "CodexService.exe", ProcessDetails{kFolder / "CodexService.exe", 1}}};
    f.windows_for(7, 1);
    const auto t0 = f.clock.steady_millis();
    f.clock.on_sleep = [&, t0](std::int64_t now) {
        // The window goes at once (a close to the tray); the processes stay until ended.
        if (now - t0 == 250) f.platform.windows.clear();
        // Every terminated pid disappears at the next sleep, so the wait after ending sees them
        // gone.
        for (auto pid : f.platform.terminated) f.remove_process(pid);
    };
    ASSERT_TRUE(close_codex_windows(f.platform, kFolder, f.log, f.clock).has_value());
    EXPECT_EQ(f.platform.terminated, (std::vector<std::uint32_t>{7, 8, 20}));
    // The grace runs from the first poll without windows (250 ms) for 2.5 s.
    EXPECT_EQ(f.log, (Lines{"退出 Codex：2 个进程，1 个看得见的窗口", "窗口都关了，但程序还留在后台（2750 毫秒）",
                            "结束进程：主程序 2/2 个，其余 1/1 个", "已退出，一共用了 3050 毫秒"}));
}

TEST(CloseCodex, WithoutWindowsItGoesStraightToEnding) {
    CloseFixture f;
    // No window is shown, so no window is asked to close and the process is ended at once; the
    // fake keeps it listed.
    f.platform.processes = {codex_process(7)};
    // Ending "works" but the process stays.
    auto closed = close_codex_windows(f.platform, kFolder, f.log, f.clock);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error(), AppError::make("io", kCodexDidNotQuit));
    EXPECT_EQ(f.log, (Lines{"退出 Codex：1 个进程，0 个看得见的窗口", "没有看得见的窗口，程序在后台",
                            "结束进程：主程序 1/1 个，其余 1/1 个", "结束进程后它还在"}));
    EXPECT_TRUE(f.platform.closed_windows.empty());
    // A 300 ms poll after ending, then 5000 ms more before giving up.
    EXPECT_EQ(f.clock.slept(), 300 + 5'000);
}

struct StartFixture {
    FakeCodexPlatform platform;
    ManualClock clock;
    Lines log;
    testing::TempDir tmp;
    fs::path folder = tmp / "Codex";

    StartFixture() { testing::make_codex_folder(folder, "26.1.2.0", false); }
    FakeCodexPlatform::Process process(std::uint32_t pid) {
        return {pid, "ChatGPT.exe", ProcessDetails{folder / "app" / "ChatGPT.exe", 1}};
    }
};

TEST(StartCodex, DirectStartWaitsUntilTheProcessHasStayedUp) {
    StartFixture f;
    const auto t0 = f.clock.steady_millis();
    // Seen at 1000 ms, gone at 1500 ms, seen again at 2000 ms; with the logged total of 4500 ms,
    // the start is accepted only after the second process has stayed up 2500 ms.
    f.clock.on_sleep = [&](std::int64_t now) {
        if (now - t0 == 1000) f.platform.processes = {f.process(5)};
        if (now - t0 == 1500) f.platform.processes->clear();  // a first window that restarts itself
        if (now - t0 == 2000) f.platform.processes = {f.process(6)};
    };
    ASSERT_TRUE(start_codex_app(f.platform, f.folder, f.log, f.clock).has_value());
    ASSERT_EQ(f.platform.spawned.size(), 1u);
    const auto& request = f.platform.spawned[0];
    EXPECT_EQ(request.program, f.folder / "app" / "ChatGPT.exe");
    EXPECT_TRUE(request.args.empty());
    EXPECT_EQ(request.working_dir, f.folder / "app");
    // The direct start runs the main program from the app folder with no arguments and removes
    // ELECTRON_RUN_AS_NODE from the child's environment.
    EXPECT_EQ(request.env_remove, std::vector<std::string>{"ELECTRON_RUN_AS_NODE"});
    EXPECT_EQ(f.log, (Lines{"启动方式：直接运行主程序", "1000 毫秒后看到了它的进程", "1500 毫秒时它的进程又没了，接着等",
                            "2000 毫秒后看到了它的进程", "中间它的进程没了 1 次又起来，现在稳住了（一共 4500 毫秒）"}));
}

TEST(StartCodex, PackagedStartGoesThroughTheShell) {
    StartFixture f;
    // Registering the folder as an installed package switches the start to the shell launch below.
    f.platform.packages = {{"OpenAI.Codex_26.1.2.0_x64__2p2nqsd0c76g0", f.folder}};
    f.platform.processes = {f.process(5)};  // already running: the wait ends after 2.5 s
    ASSERT_TRUE(start_codex_app(f.platform, f.folder, f.log, f.clock).has_value());
    ASSERT_EQ(f.platform.spawned.size(), 1u);
    EXPECT_EQ(f.platform.spawned[0].program.filename(), "explorer.exe");
    // The argument is built from the package family name, joined from name and publisher id,
    // followed by !App.
    EXPECT_EQ(f.platform.spawned[0].args, std::vector<std::string>{"shell:AppsFolder\\OpenAI.Codex_2p2nqsd0c76g0!App"});
    EXPECT_EQ(f.log, (Lines{"启动方式：让系统按应用包启动", "0 毫秒后看到了它的进程"}));
    // The process is already up, so it is seen at 0 ms and only the 2500 ms staying-up wait is
    // slept.
    EXPECT_EQ(f.clock.slept(), 2500);
}

TEST(StartCodex, FailuresToStart) {
    {
        StartFixture f;
        // A spawn error ends the start straight away, and its text goes into the last log line.
        f.platform.on_spawn = [](const SpawnRequest&) { return std::optional<std::string>("permission denied"); };
        auto started = start_codex_app(f.platform, f.folder, f.log, f.clock);
        EXPECT_EQ(started.error(), AppError::make("io", kCodexDidNotStart));
        EXPECT_EQ(f.log.back(), "启动命令没有发出去：permission denied");
    }
    {
        StartFixture f;
        // Nothing ever appears, so the whole 30 s is slept before giving up.
        auto started = start_codex_app(f.platform, f.folder, f.log, f.clock);
        EXPECT_EQ(started.error(), AppError::make("io", kCodexDidNotStart));
        EXPECT_EQ(f.log.back(), "等了 30 秒没有看到它的进程");
        EXPECT_EQ(f.clock.slept(), 30'000);
    }
    {
        // Seen shortly before the 30 s are up: counted as started.
        StartFixture f;
        const auto t0 = f.clock.steady_millis();
        f.clock.on_sleep = [&](std::int64_t now) {
            if (now - t0 == 29'000) f.platform.processes = {f.process(5)};
        };
        EXPECT_TRUE(start_codex_app(f.platform, f.folder, f.log, f.clock).has_value());
        EXPECT_EQ(f.log.back(), "29000 毫秒后看到了它的进程");
    }
    {
        StartFixture f;
        // Without the folder the start fails before anything is spawned.
        fs::remove_all(f.folder);
        EXPECT_EQ(start_codex_app(f.platform, f.folder, f.log, f.clock).error(), AppError::make("io", kCodexDidNotStart));
        EXPECT_TRUE(f.platform.spawned.empty());
    }
}

TEST(RestartCodex, WhatHappensForEachSituation) {
    struct Case {
        const char* name;
        bool installed;
        bool running;
        bool sandbox;
        bool restart;
        std::string message;
        bool started;
        std::size_t spawns;
    };
    // Sandbox never spawns or terminates; a running app with no restart still gets one start, and
    // only a running app with restart outside the sandbox is ended first.
    const Case cases[] = {
        {"sandbox, running, restart", true, true, true, true, "沙盒模式：没有真的重启 Codex。", false, 0},
        {"sandbox, running, no restart", true, true, true, false, "沙盒模式：没有真的启动 Codex。", false, 0},
        {"sandbox, not running", true, false, true, true, "沙盒模式：没有真的启动 Codex。", false, 0},
        {"running, restart", true, true, false, true, "Codex 已重启，新配置已生效", true, 1},
        {"running, no restart", true, true, false, false, "Codex 已在运行", true, 1},
        {"not running", true, false, false, true, "Codex 已启动", true, 1},
    };
    for (const auto& c : cases) {
        StartFixture f;
        if (c.running) f.platform.processes = {f.process(5)};
        // A close ends the process; the start brings a new one.
        f.platform.on_spawn = [&](const SpawnRequest&) {
            f.platform.processes = {f.process(6)};
            return std::optional<std::string>();
        };
        // Terminated pids vanish at the next sleep, so a close can finish.
        f.clock.on_sleep = [&](std::int64_t) {
            for (auto pid : f.platform.terminated) {
                std::erase_if(*f.platform.processes, [&](const auto& p) { return p.pid == pid; });
            }
        };
        CodexAppInfo app;
        app.installed = c.installed;
        app.folder = f.folder;
        app.running = c.running;
        auto outcome = restart_codex(f.platform, app, c.sandbox, c.restart, f.log, f.clock);
        ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
        EXPECT_EQ(*outcome, (LaunchOutcome{c.message, c.started})) << c.name;
        EXPECT_EQ(f.platform.spawned.size(), c.spawns) << c.name;
        EXPECT_EQ(f.platform.terminated.empty(), !(c.running && c.restart && !c.sandbox)) << c.name;
    }
    FakeCodexPlatform platform;
    Lines log;
    ManualClock clock;
    // An info that is not installed is refused with not_found before anything is done.
    EXPECT_EQ(restart_codex(platform, CodexAppInfo{}, false, true, log, clock).error(), AppError::make("not_found", kCodexNotFound));
}

TEST(LaunchTask, LogsEveryLineAndClearsTheRestartMarker) {
    testing::TempDir tmp;
    const fs::path folder = tmp / "Codex";
    testing::make_codex_folder(folder, "26.1.2.0", false);
    auto platform = std::make_shared<FakeCodexPlatform>();
    platform->processes = {{5, "ChatGPT.exe", ProcessDetails{folder / "app" / "ChatGPT.exe", 1}}};
    platform->on_spawn = [&](const SpawnRequest&) {
        platform->processes = {{6, "ChatGPT.exe", ProcessDetails{folder / "app" / "ChatGPT.exe", 1}}};
        return std::optional<std::string>();
    };
    auto clock = std::make_shared<ManualClock>();
    // Same hooks as above, through shared pointers because the service keeps its own references to
    // the platform and the clock.
    clock->on_sleep = [&](std::int64_t) {
        for (auto pid : platform->terminated) {
            std::erase_if(*platform->processes, [&](const auto& p) { return p.pid == pid; });
        }
    };
    service::ServiceConfig c;
    c.origin = "http://127.0.0.1:1";
    c.version = "1";
    c.paths = service::LauncherPaths{tmp / "home", tmp / "codex-home", tmp / "claude-home", false};
    c.secret_store = std::make_shared<testing::MemorySecretStore>();
    c.api_client = std::make_shared<testing::FakeHttpClient>();
    c.download_client = std::make_shared<testing::FakeHttpClient>();
    c.isolate_codex = std::vector<fs::path>{folder};
    c.codex_platform = platform;
    c.clock = clock;
    auto service = service::open_service(std::move(c)).value();
    // A pending config change that a completed restart must clear.
    service->state.launcher_state.config_changed_at = 123;

    auto outcome = launch_codex_task(*service, true);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, (LaunchOutcome{"Codex 已重启，新配置已生效", true}));
    EXPECT_EQ(service->state.launcher_state.config_changed_at, std::nullopt);
    const std::string log = testing::read_file(tmp / "home" / "logs" / "launcher.log");
    // Each line of the restart's log reaches launcher.log with a prefix, one line each.
    EXPECT_NE(log.find("启动 Codex：退出 Codex：1 个进程，0 个看得见的窗口\n"), std::string::npos) << log;
    EXPECT_NE(log.find("启动 Codex：启动方式：直接运行主程序\n"), std::string::npos) << log;
}

TEST(CodexOnThisMachine, AChildStartedFromACodexFolderIsFoundClosedAndRestarted) {
    testing::TempDir tmp;
    const fs::path folder = tmp / "Codex";
    testing::make_codex_folder(folder, "26.1.2.0", true);
    // The same program under the same name, outside the Codex folder.
    const fs::path stranger = tmp / "Elsewhere" / testing::kFakeCodexName;
    // The same program under the same file name outside the folder, which a name-only match would
    // wrongly take for the app.
    testing::link_self_as(stranger);

    platform::ProcCodexPlatform platform;
    ::setenv("ELECTRON_RUN_AS_NODE", "1", 1);
    auto other = platform.spawn(SpawnRequest{stranger, {}, stranger.parent_path(), {}});
    ASSERT_TRUE(other.has_value());

    testing::QuickClock clock;
    Lines log;
    CodexAppInfo app;
    app.installed = true;
    app.folder = folder;
    // The app is not marked running, so this is a plain start even though a same-named program is
    // running elsewhere.
    auto started = restart_codex(platform, app, false, false, log, clock);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(started->message, "Codex 已启动");
    auto first = list_codex_processes(platform, folder, true);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].image, folder / "app" / testing::kFakeCodexName);
    // The start took ELECTRON_RUN_AS_NODE out of the environment Codex inherits.
    EXPECT_EQ(testing::wait_for_marker(folder / "app" / "fake-codex-started"), "ELECTRON_RUN_AS_NODE unset");
    ::unsetenv("ELECTRON_RUN_AS_NODE");

    app.running = true;
    log.clear();
    // Now marked running with restart asked, so the process started above is closed and a new one
    // started, with a different pid.
    auto restarted = restart_codex(platform, app, false, true, log, clock);
    ASSERT_TRUE(restarted.has_value()) << restarted.error();
    EXPECT_EQ(restarted->message, "Codex 已重启，新配置已生效");
    auto second = list_codex_processes(platform, folder, true);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].pid, first[0].pid);
    EXPECT_EQ(log[0], "退出 Codex：1 个进程，0 个看得见的窗口");

    // The stranger of the same name was never touched.
    int code = 0;
    // The stranger is still running after both calls, then killed here, and the restarted app is
    // ended so neither outlives the test.
    EXPECT_EQ((*other)->poll(code), ChildProcess::State::running);
    (*other)->kill();
    EXPECT_TRUE(terminate_process(platform, second[0].pid));
}

TEST(CodexOnThisMachine, AProgramThatCannotBeStartedSaysWhy) {
    platform::ProcCodexPlatform platform;
    // A missing program fails at spawn, and the error kind names the cause rather than a generic
    // failure.
    auto missing = platform.spawn(SpawnRequest{"/nonexistent/ChatGPT.exe", {}, std::nullopt, {}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, "entity not found");
}

}  // namespace
}  // namespace vorn::codex_app
