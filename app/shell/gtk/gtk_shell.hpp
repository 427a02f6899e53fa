#pragma once
// The desktop framework of this machine: one GtkApplication with the main
// window (a WebKitGTK view showing the embedded front end from the program's
// own scheme), the command channel, the tray icon (Ayatana AppIndicator), the
// quit confirmation and single-instance handling on the session bus.
#include "shell/app_config.hpp"
#include "shell/command_handler.hpp"
#include "shell/shell.hpp"

#include "framework.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vorn::shell::gtk {

using shell::CommandHandler;

struct RunOptions {
    AppConfig config;
    bool sandbox = false;
    bool test_hooks = false;  // sandbox mode only: stdin control and stdout reports
    std::function<Result<>(Shell&, SharedStates&)> setup;
    std::function<CommandHandler(Shell&, SharedStates&)> make_dispatcher;
};

// The command layer's framework on this window system: events through the
// shell, the system's opener, native file dialogs and the tray.
std::shared_ptr<app::Framework> make_framework(Shell& shell, bool sandbox);

// Builds and runs the application; returns the process's exit code.
int run_application(RunOptions options);

}  // namespace vorn::shell::gtk
