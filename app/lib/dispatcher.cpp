/*
 * Answers front-end calls by name. A fixed list of 54 names decides whether a call is accepted at
 * all. An accepted call runs as its own task, which takes the launcher state, decodes the
 * arguments, looks up the body in a table built once from every registration function, awaits the
 * body and answers through the responder exactly once. The answer is ok, an error record, or a
 * plain-text rejection for a missing launcher or refused arguments.
 */
#include "dispatcher.hpp"

#include "command_support.hpp"

#include <array>

namespace vorn::app {

namespace {

// Calls are accepted by this list, not by the table. A listed name with no registered body is
// answered with an unsupported-command error instead of being refused.
constexpr std::array<std::string_view, 54> kNames = {
    "get_state",        "login",           "login_2fa",          "logout",
    "refresh_account",  "list_groups",     "list_models",        "one_click",
    "market",           "topup_info",      "topup_quote",        "topup_pay",
    "redeem_code",      "topup_records",   "usage",              "usage_logs",
    "api_keys",         "api_key_create",  "api_key_update",     "api_key_models",
    "currency",         "api_key_set_enabled", "api_key_delete", "api_key_reveal",
    "communities",      "open_community",  "shop",               "open_shop",
    "claude_status",    "claude_models",   "claude_setup",       "claude_remove",
    "launch_codex",     "service_status",  "switch_official",    "open_config_file",
    "open_backups",     "open_logs",       "open_page",          "choose_codex_app",
    "clear_codex_app",  "codex_packages",  "release_info",       "download_codex",
    "cancel_download",  "check_update",    "install_update",     "choose_codex_package",
    "install_codex",    "diagnose",        "announcements",      "mark_announcements_seen",
    "selftest_plan",    "selftest_report",
};

// Built once on first use; C++ static initialization makes that happen only once even across
// threads. Registration order matters: a later function that assigns a name replaces an earlier
// body.
const CommandTable& table() {
    static const CommandTable built = [] {
        CommandTable t;
        register_session_commands(t);
        register_page_commands(t);
        register_codex_commands(t);
        register_one_click_commands(t);
        register_topup_commands(t);
        register_market_commands(t);
        register_diagnose_commands(t);
        register_install_commands(t);
        register_key_commands(t);
        register_usage_commands(t);
        register_wallet_commands(t);
        register_misc_commands(t);
        register_community_commands(t);
        register_shop_commands(t);
        register_file_commands(t);
        register_claude_commands(t);
        register_official_commands(t);
        register_launch_commands(t);
        register_status_commands(t);
        register_update_commands(t);
        return t;
    }();
    return built;
}

// A rejected reply carries its text as a JSON string, not as an error record.
CommandReply reject(std::string text) { return {CommandReply::Kind::rejected, json::string(text)}; }

// The checks run in order: missing launcher (rejection), unknown body (unsupported error),
// argument refusal (rejection), then the body's own result.
net::awaitable<void> run_call(std::shared_ptr<Framework> framework, std::string_view name, json::value args,
                              std::vector<std::string> repeated_members, Responder respond,
                              runtime::Runtime& runtime) {
    auto service = framework->states().launcher();
    if (!service) {
        respond(reject("command " + std::string(name) + ": shared state `launcher` is not registered"));
        co_return;
    }
    // Static, so the reference stays valid for the whole call when args is not an object.
    static const json::object empty;
    const json::object& object = args.is_object() ? args.as_object() : empty;
    CommandContext ctx{name, std::move(service), framework, runtime};
    // The decoder keeps a pointer to repeated_members, which lives in this coroutine's frame until
    // the call is answered.
    Args decoder(name, object, &repeated_members);
    auto it = table().find(name);
    if (it == table().end()) {
        respond({CommandReply::Kind::error, app_error_to_json(unsupported_command())});
        co_return;
    }
    // Decoding runs in the body's plain part; a refusal never reaches a co_await.
    std::optional<net::awaitable<CommandResult>> work;
    try {
        work.emplace(it->second(ctx, decoder));
    } catch (const ArgumentRejected& rejected) {
        respond(reject(rejected.text));
        co_return;
    }
    // The body's asynchronous part runs only after decoding succeeded.
    CommandResult result = co_await std::move(*work);
    if (result) {
        respond({CommandReply::Kind::ok, std::move(*result)});
    } else {
        respond({CommandReply::Kind::error, app_error_to_json(result.error())});
    }
}

}  // namespace

std::span<const std::string_view> command_names() { return kNames; }

std::string not_a_command_text(std::string_view name) { return "no command named `" + std::string(name) + "`"; }

// Scans the fixed list linearly. known points into the static array, so the spawned task's name
// stays valid after call is destroyed on return. Answering is left entirely to the task.
bool invoke_handler(const std::shared_ptr<Framework>& framework, CommandCall call, runtime::Runtime& runtime) {
    const std::string_view* known = nullptr;
    for (const auto& n : kNames) {
        if (n == call.name) known = &n;
    }
    if (!known) return false;
    runtime.spawn(run_call(framework, *known, std::move(call.args), std::move(call.repeated_members),
                           std::move(call.respond), runtime));
    return true;
}

}  // namespace vorn::app
