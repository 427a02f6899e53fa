#pragma once
// Hands each call of the front end to the command layer's dispatcher, with
// the shared states and this program's updater registered, and answers with
// the reply envelope the window's channel carries.
#include "service/service.hpp"
#include "shell/app_config.hpp"
#include "shell/command_handler.hpp"
#include "shell/shell.hpp"

#include "framework.hpp"

namespace vorn::shell {

// `updater`: this program's self-update facility (none: no self-update).
CommandHandler make_dispatcher(SharedStates& states, std::shared_ptr<app::Framework> framework,
                               std::shared_ptr<const update::UpdaterFacility> updater);

// The start-up check of Codex's configuration; true when the bridge runs afterwards.
bool startup_bridge_check(service::Service& service);

// {"ok": true, "value": ...} / {"ok": false, "error": {"code", "message"}}
std::string reply_envelope(const Result<json::value>& result);

}  // namespace vorn::shell
