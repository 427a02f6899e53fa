#include "shell/run.hpp"

#include "linux/codex_processes.hpp"
#include "linux/known_folders.hpp"
#include "runtime/runtime.hpp"
#include "shell/dispatch.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/refresh.hpp"
#include "shell/setup.hpp"
#include "overrides.hpp"
#include "shell/setup_rules.hpp"
#include "shell/gtk/program_updater.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace vorn::shell {

namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// Builds the configuration on a thread of its own with an 8 MiB stack.
AppConfig build_config_on_big_stack() {
    struct Job {
        AppConfig config;
        bool ok = false;
    } job;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kConfigThreadStack) != 0 ||
        pthread_create(
            &thread, &attr,
            [](void* data) -> void* {
                auto* j = static_cast<Job*>(data);
                j->config = build_app_config();
                j->ok = true;
                return nullptr;
            },
            &job) != 0 ||
        pthread_join(thread, nullptr) != 0 || !job.ok) {
        std::cerr << "启动失败: 无法生成应用配置" << std::endl;
        std::_Exit(1);
    }
    pthread_attr_destroy(&attr);
    return job.config;
}

}  // namespace

void run(int argc, char** argv) {
    update::remember_program_arguments(argc, argv);
    platform::install_platform_known_folders();
    platform::install_platform_codex_platform();
    const bool sandbox = service::resolve_launcher_paths().sandbox;
    auto env = service::process_environment();

    // A window needs a display; without one say so plainly.
    if (!gtk_init_check(nullptr, nullptr)) {
        // A sandboxed start is pointed at the sandboxed demo, never at a start against the real service.
        std::cerr << "Vorn 需要图形桌面，但没有找到可用的显示（DISPLAY 未设置或无法连接）。"
                  << (sandbox ? "没有桌面时可在虚拟显示中试用沙盒演示：xvfb-run -a scripts/try"
                              : "没有桌面时可在虚拟显示中运行：xvfb-run -a scripts/run")
                  << std::endl;
        std::_Exit(1);
    }
    // gtk_init takes the desktop's locale; numbers keep the "." point.
    std::setlocale(LC_NUMERIC, "C");

    gtk::RunOptions options;
    options.config = build_config_on_big_stack();
    options.sandbox = sandbox;
    options.test_hooks = sandbox && app::env_opt(env, "VORN_TEST_HOOKS", true) == "1";
    // Tests sign their releases with keys made at test time.
    if (auto key = app::env_opt(env, "VORN_UPDATER_PUBKEY", sandbox)) options.config.updater.pubkey = *key;

    const AppConfig config = options.config;
    const bool test_hooks = options.test_hooks;
    options.setup = [config, env, test_hooks](Shell& shell, SharedStates& states) {
        SetupHooks hooks;
        hooks.env = env;
        hooks.resource_dir = update::running_program_path().parent_path();
        hooks.repair_bridge = startup_bridge_check;
        // Tests shorten the period, through the test hooks only.
        const auto period = test_refresh_period(app::env_opt(env, "VORN_TEST_REFRESH_MS", test_hooks));
        hooks.start_refresh = [&shell, period](std::shared_ptr<service::Service> service) {
            runtime::shared().spawn(refresh_loop(shell, std::move(service), period));
        };
        return setup_app(shell, config, states, hooks);
    };
    options.make_dispatcher = [config, sandbox](Shell& shell, SharedStates& states) {
        return make_dispatcher(states, gtk::make_framework(shell, sandbox), update::program_updater(config, shell));
    };
    int code = gtk::run_application(std::move(options));
    std::fflush(stdout);
    std::fflush(stderr);
    // Background tasks (bridge, refresh, downloads) end with the process.
    std::_Exit(code);
}

}  // namespace vorn::shell
