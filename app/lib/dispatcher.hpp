#pragma once
// The command dispatcher: the one entry through which the front end reaches
// the native side. A call names a command and carries a JSON object of
// arguments; the dispatcher starts it as a task of its own on the runtime and
// answers it once, with a value, an error record or a plain-text rejection.
#include "framework.hpp"
#include "runtime/runtime.hpp"
#include "util/json.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::app {

struct CommandReply {
    enum class Kind {
        ok,        // value: the command's result
        error,     // value: {"code", "message"} of the body's AppError
        rejected,  // value: a JSON string, the framework's own plain text
    };
    Kind kind = Kind::ok;
    json::value value;
};

// Called exactly once per handled call, from a runtime thread.
using Responder = std::function<void(CommandReply)>;

struct CommandCall {
    std::string name;
    json::value args;  // a JSON object; anything else counts as no arguments
    Responder respond;
    // JSON Pointers into `args` of the members given twice in the text they
    // were read from (json::repeated_member_paths); `args` holds the last.
    std::vector<std::string> repeated_members{};
};

// The names of every command, in the order of the contract.
std::span<const std::string_view> command_names();

// True when the name is a command (matched exactly): the call then belongs to
// a new task on `runtime`, which answers it. False otherwise; the caller then
// rejects the call itself (see not_a_command_text). Never blocks.
bool invoke_handler(const std::shared_ptr<Framework>& framework, CommandCall call,
                    runtime::Runtime& runtime = runtime::shared());

// The framework's rejection text for a name that is not a command.
std::string not_a_command_text(std::string_view name);

}  // namespace vorn::app
