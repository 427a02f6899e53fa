/*
 * Implements the helpers shared by command bodies. Args decodes the call's JSON object one key at
 * a time, and any missing or wrongly typed member is thrown as ArgumentRejected with text naming
 * the command and the key. The rest turns an error into JSON or a log line, and turns a state
 * snapshot into JSON, which is also emitted as "state-changed". For work that waits,
 * run_blocking_body moves the function onto the runtime's blocking pool and turns a thrown
 * std::exception into an "io" failure. Bodies call the Args accessors before handing back their
 * awaitable, so a rejection is thrown before any coroutine starts.
 */
#include "command_support.hpp"

#include "service/log.hpp"
#include "snapshot/snapshot.hpp"

#include <algorithm>
#include <limits>

namespace vorn::app {

namespace {

// Gives the phrase for a JSON kind used in refusal messages. Both integer kinds read as "an
// integer", and a kind outside the switch falls through to "a value".
std::string_view kind_name(const json::value& v) {
    switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "a boolean";
    case json::kind::int64:
    case json::kind::uint64: return "an integer";
    case json::kind::double_: return "a floating-point number";
    case json::kind::string: return "a string";
    case json::kind::array: return "an array";
    case json::kind::object: return "an object";
    }
    return "a value";
}

}  // namespace

// Every refusal has the form command <name>: argument `<key>` is unusable: <complaint>, and is
// thrown as ArgumentRejected.
void Args::refuse(std::string_view key, std::string_view complaint) const {
    throw ArgumentRejected{"command " + std::string(command_) + ": argument `" + std::string(key) +
                           "` is unusable: " + std::string(complaint)};
}

bool Args::repeated(std::string_view pointer) const {
    // Without a list of repeated members nothing counts as repeated; otherwise the pointer must
    // match a listed entry exactly.
    if (!repeated_members_) return false;
    return std::find(repeated_members_->begin(), repeated_members_->end(), pointer) != repeated_members_->end();
}

const json::value& Args::required(std::string_view key) const {
    const json::value* v = json::find(args_, key);
    // Only an absent key counts as missing here. A present null passes through, and the typed
    // accessor then refuses it as "null".
    if (!v) {
        throw ArgumentRejected{"command " + std::string(command_) + ": argument `" + std::string(key) +
                               "` is missing"};
    }
    return *v;
}

std::string Args::text(std::string_view key) const {
    const auto& v = required(key);
    if (!v.is_string()) refuse(key, "got " + std::string(kind_name(v)) + ", expected a string");
    return std::string(v.as_string());
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
    const json::value* v = json::find(args_, key);
    // Absent and null both mean no value. Any other kind that is not a string is refused.
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) refuse(key, "got " + std::string(kind_name(*v)) + ", expected a string");
    return std::string(v->as_string());
}

std::int64_t Args::integer(std::string_view key) const {
    const auto& v = required(key);
    // The parser keeps integers written without fraction or exponent as
    // int64, or as uint64 above its range; everything else is a double.
    if (v.is_int64()) return v.as_int64();
    // An unsigned value is accepted up to the signed maximum. For example, 2^63 is refused as out
    // of range, and 3.0 or 1e2 is refused as a floating-point number.
    if (v.is_uint64() && v.as_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v.as_uint64());
    }
    if (v.is_uint64()) refuse(key, "whole number out of the signed 64-bit range");
    refuse(key, "got " + std::string(kind_name(v)) + ", expected a whole number");
}

bool Args::boolean(std::string_view key) const {
    const auto& v = required(key);
    if (!v.is_bool()) refuse(key, "got " + std::string(kind_name(v)) + ", expected a boolean");
    return v.as_bool();
}

std::vector<std::string> Args::text_list(std::string_view key) const {
    const auto& v = required(key);
    if (!v.is_array()) refuse(key, "got " + std::string(kind_name(v)) + ", expected a list");
    std::vector<std::string> out;
    for (const auto& item : v.as_array()) {
        // Each element must be a string, and the first one that is not refuses the whole call. An
        // empty array gives an empty list.
        if (!item.is_string()) refuse(key, "got " + std::string(kind_name(item)) + ", expected a string");
        out.emplace_back(item.as_string());
    }
    return out;
}

const json::value& Args::record(std::string_view key) const { return required(key); }

json::value app_error_to_json(const AppError& error) {
    json::object o;
    o["code"] = error.code;
    o["message"] = error.message;
    return o;
}

void log_failure(const service::Service& service, std::string_view label, const AppError& error) {
    service::append_log_line(service.paths.app_home,
                             std::string(label) + " 失败 [" + error.code + "] " + error.message);
}

json::value snapshot_json(const service::StateSnapshot& snapshot) {
    // The snapshot is serialised to text and parsed back into a json value. If parsing fails, the
    // front end receives null.
    auto parsed = json::parse(service::state_snapshot_json(snapshot));
    return parsed ? std::move(*parsed.parsed) : json::value(nullptr);
}

json::value emit_state_changed(Framework& framework, const service::StateSnapshot& snapshot) {
    json::value value = snapshot_json(snapshot);
    // The emitted value is also returned, so callers can answer with the same JSON.
    framework.emit("state-changed", value);
    return value;
}

json::value emit_state_changed(const CommandContext& ctx) {
    return emit_state_changed(*ctx.framework, service::status_snapshot(ctx.svc()));
}

net::awaitable<CommandResult> ready(CommandResult result) { co_return result; }

// ctx is taken by value, so the coroutine frame keeps its own shared pointers to the service and
// the framework while it is suspended.
net::awaitable<CommandResult> run_blocking_body(CommandContext ctx, std::function<CommandResult()> fn) {
    // Named, not a temporary: GCC 12 destroys temporaries of a co_await
    // expression twice when they own resources.
    auto job = [fn = std::move(fn)]() -> CommandResult {
        // Only exceptions derived from std::exception become failures, with their message added
        // after a fixed prefix.
        try {
            return fn();
        } catch (const std::exception& e) {
            // A body must not take the call down with it.
            return fail("io", std::string("操作没有完成：") + e.what());
        }
    };
    // The job is moved to the runtime's blocking pool, and this coroutine resumes with the job's
    // result.
    CommandResult result = co_await ctx.runtime.run_blocking(std::move(job));
    co_return result;
}

AppError unsupported_command() { return AppError::make("unsupported", "这个版本还不支持这项操作。"); }

}  // namespace vorn::app
