/*
 * Builds the updater facility of the running program from its configuration and keeps its start-up
 * arguments for the restart. The restart closure terminates the web process, leaves the session
 * bus and replaces this process through execv.
 */
#include "shell/gtk/program_updater.hpp"

#include "util/clock.hpp"

#include <gio/gio.h>
#include <unistd.h>

namespace vorn::update {

namespace {

std::vector<std::string>& program_arguments() {
    static std::vector<std::string> args;
    return args;
}

}  // namespace

void remember_program_arguments(int argc, char** argv) {
    program_arguments().assign(argv, argv + argc);
}

std::shared_ptr<const UpdaterFacility> program_updater(const shell::AppConfig& config, shell::Shell& shell) {
    auto facility = std::make_shared<UpdaterFacility>();
    facility->settings = config.updater;
    UpdateEnv& env = facility->env;
    env.current_version = config.version;
    env.make_client = [](const service::HttpClientOptions& options) { return service::make_system_http_client(options); };
    env.steady_millis = [clock = system_clock()] { return clock->steady_millis(); };
    env.program_path = running_program_path();
    // The closure keeps a reference to shell, which must outlive the facility.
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
        // Without remembered arguments the new program gets only its own path as argv[0]; execv
        // returns only on failure, and the process then ends at once with status 127.
        if (args.empty()) args.push_back(program.string());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    };
    return facility;
}

}  // namespace vorn::update
