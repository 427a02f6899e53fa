#pragma once
// Hands each call of the front end to the command layer's dispatcher, with
// the shared states and this program's updater registered, and answers with
// the reply envelope the window's channel carries.
#include "service/service.hpp"
#include "shell/app_config.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/shell.hpp"

namespace vorn::shell {

gtk::CommandHandler make_dispatcher(Shell& shell, SharedStates& states, const AppConfig& config,
                                    std::shared_ptr<app::Framework> framework);

// The start-up check of Codex's configuration; true when the bridge runs afterwards.
bool startup_bridge_check(service::Service& service);

// {"ok": true, "value": ...} / {"ok": false, "error": {"code", "message"}}
std::string reply_envelope(const Result<json::value>& result);

}  // namespace vorn::shell
