/*
 * Serves check_update and install_update for the dispatcher. program_update_env builds their
 * environment: libcurl clients, a steady clock, progress sent as "update-progress" events through
 * the shell, and a restart that replaces this process with execv. Arguments kept by
 * remember_program_arguments are passed on to the restarted program. If none were kept, only the
 * program path is passed.
 */
#include "update/commands.hpp"

#include "util/clock.hpp"

#include <gio/gio.h>
#include <unistd.h>

namespace vorn::update {

namespace {

// A function-local static that holds the arguments for the life of the process; it is empty until
// remember_program_arguments runs.
std::vector<std::string>& program_arguments() {
    static std::vector<std::string> args;
    return args;
}

}  // namespace

void remember_program_arguments(int argc, char** argv) {
    program_arguments().assign(argv, argv + argc);
}

std::string update_progress_json(const UpdateProgress& progress) {
    json::object o;
    o["phase"] = progress.phase;
    o["received"] = progress.received;
    // An unknown total is written as JSON null, so the payload always has all three keys.
    o["total"] = progress.total ? json::value(*progress.total) : json::value(nullptr);
    return json::write_compact(o);
}

UpdateEnv program_update_env(const shell::SharedStates& states, const shell::AppConfig& config, shell::Shell& shell) {
    UpdateEnv env;
    env.current_version = config.version;
    if (states.service) env.app_home = states.service->paths.app_home;
    env.make_client = [](const service::HttpClientOptions& options) { return service::make_curl_http_client(options); };
    env.emit_progress = [&shell](const UpdateProgress& p) { shell.emit("update-progress", update_progress_json(p)); };
    env.steady_millis = [clock = system_clock()] { return clock->steady_millis(); };
    env.program_path = running_program_path();
    // The restart never returns. If execv succeeds the process is replaced; if it fails, the
    // process ends with code 127.
    env.restart = [&shell](const std::filesystem::path& program) {
        shell.prepare_restart();
        // Leave the session bus first, so the new process becomes the one
        // instance instead of handing over to this one.
        if (GApplication* app = g_application_get_default()) {
            if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
                g_dbus_connection_close_sync(bus, nullptr, nullptr);
            }
        }
        std::vector<std::string> args = program_arguments();
        // Without remembered arguments, argv[0] is the program path and no other arguments follow.
        if (args.empty()) args.push_back(program.string());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    };
    return env;
}

Result<json::value> check_update_command(const shell::SharedStates& states, const shell::AppConfig& config,
                                         const UpdateEnv& env) {
    // Checking needs both the updater state and the pending slot; without either the command fails
    // with "unsupported".
    if (!states.updater || !states.pending) return fail("unsupported", kNoUpdaterMessage);
    auto info = check_update(config.updater, *states.updater, *states.pending, env);
    if (!info) return fail(info.error());
    // A check that finds no newer release replies with null instead of an error.
    if (!*info) return json::value(nullptr);
    json::object o;
    o["version"] = (*info)->version;
    o["current"] = (*info)->current;
    o["notes"] = (*info)->notes ? json::value(json::string(*(*info)->notes)) : json::value(nullptr);
    return json::value(std::move(o));
}

Result<json::value> install_update_command(const shell::SharedStates& states, const shell::AppConfig& config,
                                           const UpdateEnv& env) {
    // Installing needs the pending slot filled by an earlier check; otherwise the command fails
    // with "not_found".
    if (!states.pending) return fail("not_found", kNothingPendingMessage);
    auto done = install_update(config.updater, *states.pending, env);
    if (!done) return fail(done.error());
    return json::value(nullptr);
}

}  // namespace vorn::update
