#pragma once
// How a window's command channel hands a call of the front end to the
// command layer, whatever the window system.
#include <functional>
#include <string>

namespace vorn::shell {

// Runs one command; `done` receives the reply envelope ({"ok", "value"} or
// {"ok": false, "error": {"code", "message"}}) on any thread.
using CommandHandler =
    std::function<void(std::string command, std::string args_json, std::function<void(std::string)> done)>;

}  // namespace vorn::shell
