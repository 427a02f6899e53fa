#include "shell/dispatch.hpp"

#include "runtime/runtime.hpp"
#include "service/snapshot.hpp"
#include "update/commands.hpp"

namespace vorn::shell {

std::string reply_envelope(const Result<json::value>& result) {
    if (result) {
        std::string out = "{\"ok\":true,\"value\":";
        json::append_compact(out, *result);
        out += "}";
        return out;
    }
    json::object error{{"code", result.error().code}, {"message", result.error().message}};
    return json::write_compact(json::object{{"ok", false}, {"error", std::move(error)}});
}

bool startup_bridge_check(service::Service&) { return false; }

gtk::CommandHandler make_dispatcher(Shell& shell, SharedStates& states, const AppConfig& config) {
    return [&shell, &states, config](std::string command, std::string /*args_json*/,
                                     std::function<void(std::string)> done) {
        runtime::shared().post_blocking([&shell, &states, config, command = std::move(command),
                                         done = std::move(done)] {
            Result<json::value> result = fail("unsupported", "这个功能还不能用。");
            if (command == "get_state" && states.service) {
                auto parsed = json::parse(service::state_snapshot_json(service::status_snapshot(*states.service)));
                result = parsed ? json::value(*parsed.parsed) : json::value(nullptr);
            } else if (command == "check_update") {
                result = update::check_update_command(states, config, update::program_update_env(states, config, shell));
            } else if (command == "install_update") {
                result = update::install_update_command(states, config, update::program_update_env(states, config, shell));
            }
            done(reply_envelope(result));
        });
    };
}

}  // namespace vorn::shell
