/*
 * Builds the function a window's command channel calls: it registers the shared states with the
 * framework, parses the arguments, passes the call to the framework's handler and turns each reply
 * into the JSON envelope text. The start-up bridge repair and both envelope writers live here as
 * well.
 */
#include "shell/dispatch.hpp"

#include "bridge/mod/bridge.hpp"
#include "codex_config/startup_check.hpp"
#include "dispatcher.hpp"
#include "runtime/runtime.hpp"

namespace vorn::shell {

namespace {

// Gives {"ok": false, "error": error}; the error object is taken as it is.
std::string error_envelope(const json::value& error) {
    return json::write_compact(json::object{{"ok", false}, {"error", error}});
}

}  // namespace

std::string reply_envelope(const Result<json::value>& result) {
    if (result) {
        // The success text is assembled directly, with the value appended in compact form.
        std::string out = "{\"ok\":true,\"value\":";
        json::append_compact(out, *result);
        out += "}";
        return out;
    }
    return error_envelope(json::object{{"code", result.error().code}, {"message", result.error().message}});
}

bool startup_bridge_check(service::Service& service) {
    // The repair step gets a callback that starts the bridge with the optional preferred value it
    // passes.
    return codex_config::repair_bridge_on_startup(service, [&service](std::optional<std::uint16_t> preferred) {
        return bridge::start_bridge(service, preferred);
    });
}

CommandHandler make_dispatcher(SharedStates& states, std::shared_ptr<app::Framework> framework,
                               std::shared_ptr<const update::UpdaterFacility> updater) {
    // Each shared state is registered only when present, but the updater facility is registered
    // even when it is null.
    if (states.service) framework->states().manage(states.service);
    if (states.updater) framework->states().manage(states.updater);
    if (states.pending) framework->states().manage(states.pending);
    framework->states().manage(std::move(updater));
    return [framework](std::string command, std::string args_json, std::function<void(std::string)> done) {
        // Arguments that do not parse become an empty object rather than an error.
        auto parsed = json::parse(args_json);
        app::CommandCall call{command, parsed ? std::move(*parsed.parsed) : json::value(json::object{}),
                              [done](app::CommandReply reply) {
                                  // An ok reply goes through reply_envelope, an error reply uses
                                  // its value as the error object, and a rejected reply becomes
                                  // {"ok": false, "rejected": value}.
                                  switch (reply.kind) {
                                  case app::CommandReply::Kind::ok:
                                      done(reply_envelope(std::move(reply.value)));
                                      break;
                                  case app::CommandReply::Kind::error:
                                      done(error_envelope(reply.value));
                                      break;
                                  case app::CommandReply::Kind::rejected:
                                      done(json::write_compact(json::object{
                                          {"ok", false}, {"rejected", reply.value}}));
                                      break;
                                  }
                              }};
        // Repeated member names are taken from the raw text, since the parsed object keeps only
        // one of each.
        if (call.args.is_object()) call.repeated_members = json::repeated_member_paths(args_json);
        // When no handler takes the command, the answer is a rejection naming it.
        if (!app::invoke_handler(framework, std::move(call))) {
            done(json::write_compact(json::object{{"ok", false}, {"rejected", app::not_a_command_text(command)}}));
        }
    };
}

}  // namespace vorn::shell
