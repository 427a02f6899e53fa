// Drives commands from scripts and tests through the same dispatcher the
// window uses:
//   vorn-command ORIGIN NAME ARGS-JSON [NAME ARGS-JSON]...
// Opens the service in sandbox mode (under VORN_LAUNCHER_SANDBOX_DIR when set,
// else in a fresh temporary folder, removed however the run ends: at its end,
// on SIGTERM, SIGINT and SIGHUP, or by the next run after a kill) with the web
// service at ORIGIN (http or https on 127.0.0.1 or localhost) and the other
// sandbox overrides of the environment, runs the calls one after the other and
// prints one compact JSON line per result and per event, in the order they
// happen (a command name that is not UTF-8 is echoed with U+FFFD in place):
//   {"command":NAME,"ok":VALUE} | {"command":NAME,"error":{"code","message"}}
//   | {"command":NAME,"rejected":TEXT}     and     {"event":NAME,"payload":VALUE}
// Opened addresses and folders are printed as the event "open". File dialogs
// answer with VORN_DIALOG_ANSWER (a path; empty or unset cancels).
// Self-update reads the manifest under VORN_RELEASE_BASE_URL and checks
// signatures with VORN_UPDATER_PUBKEY (without a key there is no self-update),
// as the window does in sandbox mode; the running version is 0.0.0-dev. An
// installed update replaces the file "program/vorn" in the sandbox folder,
// never this tool, and its restart is printed as the event "restart".
// Exit status 0 when every call answered ok, 1 when any call was rejected or
// failed (or the service could not be opened), 2 for a usage error; --help
// and an unknown command name list the commands.
#include "dispatcher.hpp"
#include "framework.hpp"
#include "overrides.hpp"
#include "runtime/runtime.hpp"
#include "service/paths.hpp"
#include "service/service.hpp"
#include "update/endpoint_rules.hpp"
#include "update/updater.hpp"
#include "util/clock.hpp"
#include "util/path_text.hpp"
#include "util/program_arguments.hpp"
#include "util/temp_folder.hpp"
#include "util/utf8.hpp"

#include "../platform_of_this_system.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

namespace fs = std::filesystem;
using namespace vorn;

namespace {

std::mutex g_out;

constexpr std::string_view kVersion = "0.0.0-dev";

void print_line(const json::value& line) {
    std::lock_guard guard(g_out);
    std::string text = json::write_compact(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The usage text: the arguments, the exit status and every command's name.
std::string usage_text() {
    std::string text =
        "usage: vorn-command ORIGIN NAME ARGS-JSON [NAME ARGS-JSON]...\n"
        "Runs the window's commands one after the other, in sandbox mode, against the web service at ORIGIN\n"
        "(http://127.0.0.1:PORT or http://localhost:PORT, or https), and prints one JSON line per result and\n"
        "per event. ARGS-JSON is the command's arguments as a JSON object, for example '{}'.\n"
        "Exit status: 0 when every call answered ok; 1 when a call was rejected or failed, or the service\n"
        "could not be opened; 2 for a usage error.\n"
        "Commands:\n";
    std::string line = " ";
    for (const std::string_view name : app::command_names()) {
        if (line.size() + 1 + name.size() > 100) {
            text += line + "\n";
            line = " ";
        }
        line += " ";
        line += name;
    }
    return text + line + "\n";
}

json::value result_line(std::string_view name, const app::CommandReply& reply) {
    json::object o;
    o["command"] = name;
    switch (reply.kind) {
    case app::CommandReply::Kind::ok: o["ok"] = reply.value; break;
    case app::CommandReply::Kind::error: o["error"] = reply.value; break;
    case app::CommandReply::Kind::rejected: o["rejected"] = reply.value; break;
    }
    return o;
}

}  // namespace

int main(int raw_argc, char** raw_argv) {
    vorn::util::ProgramArguments arguments(raw_argc, raw_argv);
    const int argc = arguments.argc();
    char** argv = arguments.argv();
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << usage_text();
        return 0;
    }
    if (argc < 4 || (argc - 2) % 2 != 0) {
        std::cerr << usage_text();
        return 2;
    }
    const std::string origin = argv[1];
    // The overrides' gate and then the service's own rule, so what passes
    // here is what the service opens.
    if (!app::override_allowed(true, origin) || !service::normalize_origin(origin)) {
        std::cerr << "vorn-command: ORIGIN must be a web service on this machine: http://127.0.0.1:PORT or "
                     "http://localhost:PORT (or https), with no path\n";
        return 2;
    }

    platform_of_this_system::install_platform_known_folders();
    platform_of_this_system::install_platform_codex_platform();

    auto process_env = service::process_environment();
    fs::path root;
    bool own_root = false;  // a temporary folder of this run, removed at its end
    if (auto dir = process_env("VORN_LAUNCHER_SANDBOX_DIR"); dir && !dir->empty()) {
        root = util::path_from_utf8(*dir);
    } else {
        // Folders left by runs that were killed go first; this run's folder
        // names this process, so the next run can tell when it is left over.
        std::error_code temp_error;
        const fs::path temp = fs::temp_directory_path(temp_error);
        if (!temp_error) util::clear_abandoned_temp_folders(temp, "vorn-command-");
        const auto made =
            temp_error ? std::nullopt : util::make_owned_temp_folder(temp, "vorn-command-");
        if (!made) {
            std::cerr << "vorn-command: cannot make a temporary folder\n";
            return 1;
        }
        root = *made;
        own_root = true;
        // Asked to end (Ctrl+C, kill, a closed terminal): the folder goes
        // first. Standard output is left alone: the main thread may be stuck
        // writing to a full pipe, holding it, and every line already went.
        util::on_end_request([root] { util::remove_temp_folder(root); });
    }
    // The bridge and the runtime have no orderly stop, so the process ends
    // with _Exit; a folder of its own goes first.
    auto finish = [&root, own_root](int status) {
        std::fflush(stdout);
        if (own_root) util::remove_temp_folder(root);
        std::_Exit(status);
    };
    // Always sandbox mode, rooted where chosen, with ORIGIN as the web service.
    std::map<std::string, std::string> forced = {{"VORN_LAUNCHER_SANDBOX", "1"},
                                                 {"VORN_LAUNCHER_SANDBOX_DIR", util::path_to_utf8(root)},
                                                 {"VORN_ORIGIN", origin}};
    service::EnvLookup env = [forced, process_env](std::string_view name) -> std::optional<std::string> {
        if (auto it = forced.find(std::string(name)); it != forced.end()) return it->second;
        return process_env(name);
    };
    auto paths = service::resolve_launcher_paths(env, *service::installed_known_folders());
    std::error_code ec;
    fs::create_directories(paths.app_home, ec);
    auto setup = app::setup_config(env, paths, std::string(kVersion), std::nullopt, nullptr);
    auto opened = service::open_service(std::move(setup.service));
    if (!opened) {
        std::cerr << "vorn-command: " << opened.error().message << "\n";
        finish(1);
    }
    std::shared_ptr<service::Service> service = std::move(*opened);
    service->shop_url = setup.shop_url;

    auto framework = std::make_shared<app::RecordingFramework>();
    framework->states().manage(service);
    auto updater = std::make_shared<update::UpdaterFacility>();
    updater->settings.pubkey = app::env_opt(env, "VORN_UPDATER_PUBKEY", true).value_or("");
    updater->env.current_version = std::string(kVersion);
    updater->env.make_client = [](const service::HttpClientOptions& o) { return service::make_system_http_client(o); };
    updater->env.steady_millis = [clock = system_clock()] { return clock->steady_millis(); };
    updater->env.program_path = root / "program" / "vorn";
    fs::create_directories(updater->env.program_path.parent_path(), ec);
    updater->env.restart = [](const fs::path& program) {
        print_line(json::object{{"event", "restart"}, {"payload", util::path_to_utf8(program)}});
    };
    const bool has_key = !utf8::is_blank(updater->settings.pubkey);
    framework->states().manage(std::make_shared<update::UpdaterConfig>(
        update::UpdaterConfig{update::update_endpoint(app::release_base_url(env, true), true, has_key), true}));
    framework->states().manage(std::make_shared<update::PendingUpdate>());
    framework->states().manage(std::shared_ptr<const update::UpdaterFacility>(std::move(updater)));
    auto answer = env("VORN_DIALOG_ANSWER");
    for (int i = 0; i < 16; ++i) {
        framework->script_dialog(answer && !answer->empty() ? std::optional<fs::path>(util::path_from_utf8(*answer)) : std::nullopt);
    }
    framework->set_observer([](const app::RecordingFramework::Record& r) {
        json::object o;
        o["event"] = r.event;
        o["payload"] = r.payload;
        print_line(o);
    });

    bool all_ok = true;
    bool listed = false;  // the commands, listed once with the first unknown name
    for (int i = 2; i + 1 < argc; i += 2) {
        // Echoed into a JSON line, which must stay valid UTF-8.
        const std::string name = utf8::decode_lossy(argv[i]);
        auto parsed = json::parse(argv[i + 1]);
        if (!parsed) {
            all_ok = false;
            print_line(result_line(name, {app::CommandReply::Kind::rejected,
                                          json::string("arguments are not JSON: " + parsed.error)}));
            continue;
        }
        std::promise<app::CommandReply> done;
        auto replied = done.get_future();
        bool handled = app::invoke_handler(framework, {name, std::move(*parsed.parsed),
                                                       [&done](app::CommandReply reply) { done.set_value(std::move(reply)); },
                                                       json::repeated_member_paths(argv[i + 1])});
        if (!handled) {
            std::cerr << "vorn-command: no command named \"" << name << "\"\n";
            if (!listed) std::cerr << usage_text();
            listed = true;
        }
        app::CommandReply reply = handled ? replied.get()
                                          : app::CommandReply{app::CommandReply::Kind::rejected,
                                                              json::string(app::not_a_command_text(name))};
        all_ok = all_ok && reply.kind == app::CommandReply::Kind::ok;
        print_line(result_line(name, reply));
    }
    framework->background().wait_idle();
    finish(all_ok ? 0 : 1);
}
