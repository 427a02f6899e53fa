// Drives the one-click configuration pieces from outside, for the end-to-end
// tests with the real Codex CLI and Claude Code (sandbox mode, given folders):
//
//   vorn-configure codex ORIGIN CODEX_HOME APP_HOME MODEL KEY [--models a,b,...] [--codex-tool PATH]
//       Starts the bridge when MODEL goes through it, writes the model catalog
//       (from the Codex tool's built-in list) and config.toml, prints one JSON
//       line {"base_url", "catalog", "changed", "rebuilt"} and serves until
//       stdin closes.
//   vorn-configure claude CLAUDE_HOME APP_HOME BASE_URL KEY MODEL [--models a,b,...]
//       Writes Claude Code's settings.json and prints {"changed", "rebuilt"}.
//   vorn-configure builtin TOOL CODEX_HOME
//       Prints the Codex tool's built-in model list; exit code 1 when there is none.
// As in the window's sandbox mode, the user's real Codex and Claude Code folders
// (CODEX_HOME / CLAUDE_CONFIG_DIR, else .codex / .claude in the home folder)
// are refused, and a refusal of any kind leaves the Codex and Claude Code
// folders as they were.
#include "bridge/mod/bridge.hpp"
#include "catalog/builtin_models.hpp"
#include "catalog/model_catalog.hpp"
#include "codex_config/provider.hpp"
#include "models/models.hpp"
#include "provision/claude_settings.hpp"
#include "service/secret_store.hpp"
#include "util/json.hpp"
#include "util/path_text.hpp"
#include "util/program_arguments.hpp"

#include "../platform_of_this_system.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vorn;

namespace {

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!piece.empty()) out.push_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

std::string option(int argc, char** argv, int from, const std::string& name) {
    for (int i = from; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return "";
}

int fail_with(const AppError& error) {
    std::cerr << "vorn-configure: [" << error.code << "] " << error.message << "\n";
    return 1;
}

int configure_codex(int argc, char** argv) {
    if (argc < 7) return 2;
    const std::string origin = argv[2];
    service::ServiceConfig config;
    config.origin = origin;
    config.version = "0.0.0-e2e";
    const fs::path app_home = util::path_from_utf8(argv[4]);
    config.paths = {app_home, util::path_from_utf8(argv[3]), app_home / "claude", true};
    config.secret_store = std::make_shared<service::FileSecretStore>(app_home / "secrets");
    auto service = service::open_service(std::move(config));
    if (!service) return fail_with(service.error());

    const std::string model = argv[5];
    const bool bridge = models::is_chat_model(model) && models::is_claude_model(model);
    std::string base_url = (*service)->origin + "/v1";
    if (bridge) {
        auto address = bridge::start_bridge(**service, std::nullopt);
        if (!address) return fail_with(address.error());
        base_url = *address;
    }
    std::vector<std::string> ids = split_list(option(argc, argv, 7, "--models"));
    if (ids.empty()) ids.push_back(model);
    std::optional<std::string> builtin;
    if (const std::string tool = option(argc, argv, 7, "--codex-tool"); !tool.empty()) {
        builtin = catalog::list_builtin_models(util::path_from_utf8(tool), (*service)->paths.codex_home);
        if (!builtin) return fail_with(AppError::make("unsupported", "no built-in model list"));
    }
    // Everything that can be refused is checked before the first file is
    // written, so a refusal leaves the Codex folder as it was.
    codex_config::ProviderSettings given;
    given.base_url = base_url;
    given.key = argv[6];
    given.model = model;
    if (auto checked = codex_config::check_provider_settings((*service)->paths, given); !checked)
        return fail_with(checked.error());
    const auto catalog_path = catalog::write_model_catalog((*service)->paths.codex_home, builtin, ids, model, bridge);

    codex_config::ProviderSettings settings;
    settings.base_url = base_url;
    settings.key = argv[6];
    settings.model = model;
    if (catalog_path) settings.catalog_path = util::path_from_utf8(*catalog_path);
    settings.effort = service::Effort::medium;
    auto outcome = codex_config::apply_codex_config((*service)->paths, settings);
    if (!outcome) return fail_with(outcome.error());

    json::object line{{"base_url", base_url},
                      {"catalog", catalog_path ? json::value(*catalog_path) : json::value(nullptr)},
                      {"changed", outcome->changed},
                      {"rebuilt", outcome->rebuilt}};
    std::cout << json::write_compact(line) << std::endl;
    std::string rest;
    while (std::getline(std::cin, rest)) {
    }
    std::_Exit(0);
}

int configure_claude(int argc, char** argv) {
    if (argc < 7) return 2;
    const fs::path app_home = util::path_from_utf8(argv[3]);
    const service::LauncherPaths paths{app_home, app_home / "codex", util::path_from_utf8(argv[2]), true};
    const std::string model = argv[6];
    std::vector<std::string> ids = split_list(option(argc, argv, 7, "--models"));
    if (ids.empty()) ids.push_back(model);
    const auto tiers = provision::pick_claude_tier_models(ids, model);
    auto outcome = provision::apply_claude_settings(paths, {argv[4], argv[5], model, tiers.opus, tiers.sonnet, tiers.haiku});
    if (!outcome) return fail_with(outcome.error());
    std::cout << json::write_compact(json::object{{"changed", outcome->changed}, {"rebuilt", outcome->rebuilt}})
              << std::endl;
    return 0;
}

int print_builtin(int argc, char** argv) {
    if (argc < 4) return 2;
    auto list = catalog::list_builtin_models(util::path_from_utf8(argv[2]), util::path_from_utf8(argv[3]));
    if (!list) {
        std::cerr << "vorn-configure: " << argv[2]
                  << " gave no built-in model list (it did not start, did not end with 0 in time, or printed no "
                     "JSON object)\n";
        return 1;
    }
    std::cout << *list;
    return 0;
}

constexpr const char* kUsage =
    "usage: vorn-configure codex ORIGIN CODEX_HOME APP_HOME MODEL KEY [--models a,b,...] [--codex-tool PATH]\n"
    "       vorn-configure claude CLAUDE_HOME APP_HOME BASE_URL KEY MODEL [--models a,b,...]\n"
    "       vorn-configure builtin TOOL CODEX_HOME\n";

}  // namespace

int main(int raw_argc, char** raw_argv) {
    vorn::util::ProgramArguments arguments(raw_argc, raw_argv);
    const int argc = arguments.argc();
    char** argv = arguments.argv();
    // The sandbox guard compares the given folders with the real ones, so it
    // has to know where those are.
    platform_of_this_system::install_platform_known_folders();
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::cout << kUsage;
        return 0;
    }
    int rc = 2;
    if (command == "codex") rc = configure_codex(argc, argv);
    if (command == "claude") rc = configure_claude(argc, argv);
    if (command == "builtin") rc = print_builtin(argc, argv);
    if (rc == 2) std::cerr << kUsage;
    return rc;
}
