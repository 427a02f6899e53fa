// Runs the local bridge alone for tests, benchmarks and manual checks:
//   vorn-bridge ORIGIN [--port N] [--version TEXT]
// opens the service in sandbox mode inside a fresh temporary folder with the
// given web-service origin, starts the bridge, prints its address
// ("http://127.0.0.1:PORT/v1") on one line and serves until stdin closes or
// the process is ended. A port given with --port must be free (exit 1 when it
// is busy). The folder goes when the run ends, also on SIGTERM, SIGINT and
// SIGHUP (console control events on Windows); one left by a killed run is
// removed by the next run.
#include "bridge/mod/bridge.hpp"
#include "runtime/runtime.hpp"
#include "service/secret_store.hpp"
#include "util/program_arguments.hpp"
#include "util/temp_folder.hpp"

#include "../platform_of_this_system.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <variant>

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: vorn-bridge ORIGIN [--port N] [--version TEXT]\n"
    "  --port N  serve on port N, and end with an error when it is busy (default: a free port)\n";

struct Options {
    std::string origin;
    std::optional<std::uint16_t> port;
    std::string version = "0.0.0-dev";
};

// A port is 1 to 65535 written in decimal digits only.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The options, or the error text for a usage error.
std::variant<Options, std::string> parse_options(int argc, char** argv) {
    Options options;
    bool have_origin = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" || arg == "--version") {
            if (i + 1 >= argc) return std::string(arg) + " needs a value";
            const std::string_view value = argv[++i];
            if (arg == "--version") {
                options.version = value;
            } else if (auto port = parse_port(value)) {
                options.port = port;
            } else {
                return "--port takes a number from 1 to 65535, not \"" + std::string(value) + "\"";
            }
        } else if (arg.starts_with("-")) {
            return "unknown option " + std::string(arg);
        } else if (have_origin) {
            return "more than one ORIGIN: " + std::string(arg);
        } else {
            options.origin = arg;
            have_origin = true;
        }
    }
    if (!have_origin) return std::string("ORIGIN is missing");
    return options;
}

}  // namespace

int main(int raw_argc, char** raw_argv) {
    vorn::util::ProgramArguments arguments(raw_argc, raw_argv);
    const int argc = arguments.argc();
    char** argv = arguments.argv();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    auto parsed = parse_options(argc, argv);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::cerr << "vorn-bridge: " << *error << "\n" << kUsage;
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    const std::string& origin = options.origin;
    const std::optional<std::uint16_t> port = options.port;
    const std::string& version = options.version;

    // The service's sandbox guard compares folders with the real ones.
    platform_of_this_system::install_platform_known_folders();
    // Folders left by runs that were killed go first; this run's folder names
    // this process, so the next run can tell when it is left over.
    std::error_code temp_error;
    const fs::path temp = fs::temp_directory_path(temp_error);
    if (!temp_error) vorn::util::clear_abandoned_temp_folders(temp, "vorn-bridge-");
    const auto made = temp_error ? std::nullopt : vorn::util::make_owned_temp_folder(temp, "vorn-bridge-");
    if (!made) {
        std::cerr << "启动失败：无法创建临时文件夹\n";
        return 1;
    }
    const fs::path root = *made;
    // Asked to end (Ctrl+C, kill, a closed terminal): the folder goes first.
    vorn::util::on_end_request([root] { vorn::util::remove_temp_folder(root); });
    vorn::service::ServiceConfig config;
    config.origin = origin;
    config.version = version;
    config.paths.app_home = root / "home";
    config.paths.codex_home = root / ".codex";
    config.paths.claude_home = root / ".claude";
    config.paths.sandbox = true;
    fs::create_directories(config.paths.app_home);
    config.secret_store = std::make_shared<vorn::service::FileSecretStore>(root / "home" / "secrets");
    // The folder is this run's own: it goes however the run ends.
    auto give_up = [&root](const std::string& why) {
        std::cerr << "vorn-bridge: 启动失败：" << why << "\n";
        vorn::util::remove_temp_folder(root);
        std::_Exit(1);
    };
    auto service = vorn::service::open_service(std::move(config));
    if (!service) give_up(service.error().message);
    auto address = vorn::bridge::start_bridge(**service, port);
    if (!address) give_up(address.error().message);
    // The bridge takes another port when the preferred one is busy; one the
    // user asked for is a promise, so that ends the run instead.
    if (port && (*service)->bridge.port.load() != *port) {
        std::cerr << "vorn-bridge: port " << *port << " is busy\n";
        vorn::util::remove_temp_folder(root);
        std::_Exit(1);
    }
    std::cout << *address << std::endl;
    // Serve until whoever started us closes our input.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    vorn::util::remove_temp_folder(root);
    std::_Exit(0);
}
