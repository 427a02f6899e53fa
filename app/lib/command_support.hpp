#pragma once
// What every command body shares: the call's context, argument decoding by
// key and type, the error record's JSON form, the failure log line and the
// session rule for "unauthorized" replies.
#include "dispatcher.hpp"
#include "framework.hpp"
#include "runtime/runtime.hpp"
#include "service/app_error.hpp"
#include "service/service.hpp"
#include "snapshot/snapshot.hpp"
#include "util/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::app {

namespace net = boost::asio;

// Everything a running command may use.
struct CommandContext {
    std::string_view name;
    std::shared_ptr<service::Service> service;
    std::shared_ptr<Framework> framework;
    runtime::Runtime& runtime;

    service::Service& svc() const { return *service; }
    void emit(std::string_view event, const json::value& payload) const { framework->emit(event, payload); }
};

// Thrown by argument decoding; the dispatcher turns it into the framework's
// plain-text rejection, and the body never runs.
struct ArgumentRejected {
    std::string text;
};

// Decodes a call's arguments by key, in the order the body asks for them.
class Args {
public:
    Args(std::string_view command, const json::object& args,
         const std::vector<std::string>* repeated_members = nullptr)
        : command_(command), args_(args), repeated_members_(repeated_members) {}

    std::string text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    // A JSON number without fraction or exponent in the signed 64-bit range.
    std::int64_t integer(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::vector<std::string> text_list(std::string_view key) const;
    // Any JSON value; the body decodes it itself.
    const json::value& record(std::string_view key) const;

    // True when the member at this JSON Pointer ("/input/name") was given
    // twice in the call's text.
    bool repeated(std::string_view pointer) const;

    // Refuses the call for an unusable value (a record the body could not decode).
    [[noreturn]] void refuse(std::string_view key, std::string_view complaint) const;

private:
    const json::value& required(std::string_view key) const;

    std::string_view command_;
    const json::object& args_;
    const std::vector<std::string>* repeated_members_;
};

// A body's answer: a JSON value or an AppError.
using CommandResult = Result<json::value>;
using CommandBody = std::function<net::awaitable<CommandResult>(const CommandContext&, const Args&)>;

// The bodies by command name; names without a body answer "unsupported".
using CommandTable = std::map<std::string_view, CommandBody>;

// {"code": code, "message": message}, in this order.
json::value app_error_to_json(const AppError& error);

// Appends "{label} 失败 [{code}] {message}" to the program log.
void log_failure(const service::Service& service, std::string_view label, const AppError& error);

// Passes a result on; an error is first logged with the label.
template <class T>
Result<T> log_on_error(const service::Service& service, std::string_view label, Result<T> result) {
    if (!result) log_failure(service, label, result.error());
    return result;
}

// Passes a result on; an "unauthorized" error first clears the stored session.
template <class T>
Result<T> clear_session_if_unauthorized(service::Service& service, Result<T> result) {
    if (!result && result.error().code == "unauthorized") service::clear_session(service);
    return result;
}

// The snapshot as the front end reads it.
json::value snapshot_json(const service::StateSnapshot& snapshot);
// Sends "state-changed" with the snapshot; returns it as JSON.
json::value emit_state_changed(Framework& framework, const service::StateSnapshot& snapshot);
// The same with a fresh snapshot of the service.
json::value emit_state_changed(const CommandContext& ctx);

// Bodies are plain functions: they decode their arguments first (a refusal
// is thrown as ArgumentRejected, outside any coroutine) and then hand back
// the awaitable that does the work. No exception crosses a co_await.

// An answer that is already known.
net::awaitable<CommandResult> ready(CommandResult result);

// Runs fn (returning CommandResult) on the blocking pool: the service's
// operations wait on the network and the disk. An exception escaping fn
// becomes an "io" error there, on the blocking thread.
net::awaitable<CommandResult> run_blocking_body(CommandContext ctx, std::function<CommandResult()> fn);
template <class Fn>
net::awaitable<CommandResult> blocking(const CommandContext& ctx, Fn fn) {
    return run_blocking_body(ctx, std::function<CommandResult()>(std::move(fn)));
}

// Creates the folder with its parents and opens it in the file manager.
Result<> open_folder(Framework& framework, const std::filesystem::path& folder);

// The answer of a command whose body is not in this build.
AppError unsupported_command();

// Group registrations (one file per group under commands/).
void register_session_commands(CommandTable& table);
void register_page_commands(CommandTable& table);
void register_codex_commands(CommandTable& table);
void register_one_click_commands(CommandTable& table);
void register_topup_commands(CommandTable& table);
void register_market_commands(CommandTable& table);
void register_diagnose_commands(CommandTable& table);
void register_install_commands(CommandTable& table);
void register_key_commands(CommandTable& table);
void register_usage_commands(CommandTable& table);
void register_wallet_commands(CommandTable& table);
void register_misc_commands(CommandTable& table);
void register_community_commands(CommandTable& table);
void register_shop_commands(CommandTable& table);
void register_file_commands(CommandTable& table);
void register_claude_commands(CommandTable& table);
void register_official_commands(CommandTable& table);
void register_launch_commands(CommandTable& table);
void register_status_commands(CommandTable& table);
void register_update_commands(CommandTable& table);

}  // namespace vorn::app
