// Drives the one-click configuration pieces from outside, for the end-to-end
// tests with the real Codex CLI and Claude Code (sandbox mode, given folders).
// Its usage (kUsage below) says what each argument is. As in the window's
// sandbox mode, the user's real Codex and Claude Code folders (CODEX_HOME /
// CLAUDE_CONFIG_DIR, else .codex / .claude in the home folder) are refused,
// and a refusal of any kind leaves the Codex and Claude Code folders as they
// were: every check runs before the first write, and the model catalog is put
// back when the configuration itself is refused after it.
#include "bridge/mod/bridge.hpp"
#include "catalog/builtin_models.hpp"
#include "catalog/model_catalog.hpp"
#include "codex_config/provider.hpp"
#include "models/models.hpp"
#include "provision/claude_settings.hpp"
#include "service/atomic_write.hpp"
#include "service/file_read.hpp"
#include "service/secret_store.hpp"
#include "util/address_rules.hpp"
#include "util/json.hpp"
#include "util/path_text.hpp"
#include "util/program_arguments.hpp"
#include "util/utf8.hpp"

#include "../platform_of_this_system.hpp"

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vorn;

namespace {

// Printed to standard output for --help or -h, and to standard error after every run that ends
// with status 2: a missing argument, an unknown command or no command at all.
constexpr const char* kUsage =
    "usage: vorn-configure codex ORIGIN CODEX_HOME APP_HOME MODEL KEY [--models a,b,...] [--codex-tool PATH]\n"
    "       vorn-configure claude CLAUDE_HOME APP_HOME BASE_URL KEY MODEL [--models a,b,...]\n"
    "       vorn-configure builtin TOOL CODEX_HOME\n"
    "\n"
    "Writes the one-click configuration into the folders given, as the window does in sandbox mode. It\n"
    "refuses the real Codex and Claude Code folders (CODEX_HOME / CLAUDE_CONFIG_DIR, else .codex / .claude\n"
    "in the home folder) and writes nothing into them when it refuses anything.\n"
    "\n"
    "  codex        writes config.toml (and vorn-model-catalog.json with --codex-tool) into CODEX_HOME,\n"
    "               prints one JSON line {\"base_url\",\"catalog\",\"changed\",\"rebuilt\"} and keeps running\n"
    "               (with the local bridge when MODEL goes through it) until its standard input closes\n"
    "  claude       writes settings.json into CLAUDE_HOME and prints {\"changed\",\"rebuilt\"}\n"
    "  builtin      prints the model list built into the Codex program TOOL; exit status 1 when it gives none\n"
    "\n"
    "  ORIGIN       the web service, http://127.0.0.1:PORT for a fake one; Codex is pointed at ORIGIN/v1,\n"
    "               or at the local bridge in front of it for a Claude model\n"
    "  CODEX_HOME   the folder that gets config.toml; an absolute path with --codex-tool, since the\n"
    "               catalog's place is written into config.toml\n"
    "  CLAUDE_HOME  the folder that gets settings.json\n"
    "  APP_HOME     the launcher's own folder for this run: backups, baseline.json, the file secret store\n"
    "  MODEL        a model id, for example gpt-5.2 or claude-sonnet-4-5: up to 120 letters, digits and . _ : / + -\n"
    "  KEY          a web-service API key: sk- and 8 to 200 letters, digits, _ or -, for example\n"
    "               sk-AbCd1234efGh5678 (claude takes any key that is not empty)\n"
    "  BASE_URL     Claude Code's address: https://..., or http:// to 127.0.0.1, localhost or [::1]\n"
    "  --models     the ids the key may use, comma-separated (default: MODEL alone)\n"
    "  --codex-tool, TOOL\n"
    "               the Codex command-line program (codex from @openai/codex); its built-in model list\n"
    "               (`codex debug models --bundled`, CODEX_HOME set) is what the catalog starts from\n"
    "\n"
    "Exit status: 0 written, 1 refused or failed (the reason on standard error), 2 wrong arguments.\n";

// Splits on commas and drops empty pieces, so "a,,b," gives ["a","b"] and an empty text gives an
// empty list, which the callers read as "MODEL alone".
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The test is <= rather than < so the piece after the last comma is still read; an empty text
    // runs once and stops at the break.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!piece.empty()) out.push_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Returns the argument after the first occurrence of name at or after index from, or "" when the
// name is absent or is the last argument. An option given with an empty value therefore counts as
// not given.
std::string option(int argc, char** argv, int from, const std::string& name) {
    for (int i = from; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return "";
}

// Names the first argument missing from a command's list; 0 when none is.
int missing_argument(int argc, std::initializer_list<const char*> names) {
    // Index 2 is the first argument after the command word, and each name needs the next index to
    // exist. For example, "codex O C A" has argc 5, so MODEL at index 5 is reported missing.
    // Returning 2 makes the caller end with the usage status.
    int position = 2;
    for (const char* name : names) {
        if (position >= argc) {
            std::cerr << "vorn-configure: " << name << " is missing\n";
            return 2;
        }
        ++position;
    }
    return 0;
}

// The system's own refusal texts stay as they are; the tool says after them
// which argument is wrong and what it should look like.
struct Given {
    // Shown back to the user in the sandbox-guard and catalog-place details.
    std::string folder;  // CODEX_HOME or CLAUDE_HOME as given
    std::string base_url;
    std::string key;
};

// Matches the error's code or its exact message text. Any other error gets no detail and is
// printed as it came.
std::string refusal_detail(const AppError& error, const Given& given) {
    const std::string& m = error.message;
    if (error.code == "sandbox_guard")
        return "“" + given.folder + "” 是本机真实的配置目录，请另给一个目录。";
    if (m == "密钥格式不对。") return "KEY 应为 sk- 加 8 到 200 个字母、数字、_ 或 -，例如 sk-AbCd1234efGh5678。";
    if (m == "模型名称不对。") return "MODEL 应为 1 到 120 个字母、数字或 . _ : / + -，例如 gpt-5.2。";
    if (m == "模型列表文件的位置不对。") return "用 --codex-tool 时 CODEX_HOME 要写成绝对路径，现在是“" + given.folder + "”。";
    // The address and the key are checked separately and both details can be joined. When neither
    // check fails, the detail is empty.
    if (m == "地址或密钥无效。") {
        std::string detail;
        if (!address::https_or_http_loopback_no_user(provision::trim_base_url(given.base_url)))
            detail += "BASE_URL “" + given.base_url + "” 不对：要用 https://，或 http:// 加 127.0.0.1、localhost 或 [::1]。";
        if (utf8::trim(given.key).empty()) detail += "KEY 是空的。";
        return detail;
    }
    return "";
}

// The defaulted Given is for errors that name no argument; it only matters if the message matches
// a text that quotes the folder or BASE_URL. Always returns 1, the "refused or failed" status.
int fail_with(const AppError& error, const Given& given = {}) {
    std::cerr << "vorn-configure: [" << error.code << "] " << error.message;
    if (const std::string detail = refusal_detail(error, given); !detail.empty()) std::cerr << ' ' << detail;
    std::cerr << "\n";
    return 1;
}

// What was in a file before it is written, to put back when a later step refuses.
struct Earlier {
    fs::path path;
    std::optional<std::string> bytes;  // none: there was no file

    // The result of the atomic write is ignored. When there was no file before, the new one is
    // removed, and a failed removal is ignored too.
    void restore() const {
        if (bytes) {
            (void)service::write_file_atomic(path, *bytes);
            return;
        }
        std::error_code ec;
        fs::remove(path, ec);
    }
};

// On success the process ends inside this function with status 0 once standard input closes, so
// the bridge keeps serving for as long as the caller holds the pipe open. It returns only on a
// missing argument (2) or a refusal (1).
int configure_codex(int argc, char** argv) {
    if (int rc = missing_argument(argc, {"ORIGIN", "CODEX_HOME", "APP_HOME", "MODEL", "KEY"})) return rc;
    const std::string origin = argv[2];
    // CODEX_HOME and KEY only; Codex gets no BASE_URL argument, so the address detail in
    // refusal_detail does not apply here.
    const Given given{argv[3], "", argv[6]};
    service::ServiceConfig config;
    config.origin = origin;
    config.version = "0.0.0-e2e";
    const fs::path app_home = util::path_from_utf8(argv[4]);
    // Claude Code's folder is placed inside APP_HOME, since this command writes only into the
    // Codex folder.
    config.paths = {app_home, util::path_from_utf8(argv[3]), app_home / "claude", true};
    config.secret_store = std::make_shared<service::FileSecretStore>(app_home / "secrets");
    auto service = service::open_service(std::move(config));
    if (!service) return fail_with(service.error(), given);
    // Later steps use the service's paths rather than argv, so they are checked against the same
    // folders the service opened.
    const service::LauncherPaths& paths = (*service)->paths;

    const std::string model = argv[5];
    // Only chat models that are Claude models go through the bridge. Every other model points
    // Codex straight at ORIGIN/v1.
    const bool bridge = models::is_chat_model(model) && models::is_claude_model(model);
    std::string base_url = (*service)->origin + "/v1";
    if (bridge) {
        // No port is asked for, so the bridge picks a free one; the address it returns becomes the
        // base URL.
        auto address = bridge::start_bridge(**service, std::nullopt);
        if (!address) return fail_with(address.error(), given);
        base_url = *address;
    }
    // Options are looked for only after KEY, at index 6, so a positional value is never taken for
    // an option name.
    std::vector<std::string> ids = split_list(option(argc, argv, 7, "--models"));
    if (ids.empty()) ids.push_back(model);
    const std::string tool = option(argc, argv, 7, "--codex-tool");

    // Every check before the first write, the catalog's place among them; the
    // Codex program runs with CODEX_HOME set, so it comes after them too.
    codex_config::ProviderSettings settings;
    settings.base_url = base_url;
    settings.key = argv[6];
    settings.model = model;
    settings.effort = service::Effort::medium;
    const fs::path catalog_place = paths.codex_home / util::path_from_utf8(catalog::kCatalogFile);
    // The catalog's place is set only so that the check also refuses an unsuitable place. It is
    // cleared again before the real write.
    if (!tool.empty()) settings.catalog_path = catalog_place;
    if (auto checked = codex_config::check_provider_settings(paths, settings); !checked)
        return fail_with(checked.error(), given);

    std::optional<std::string> builtin;
    if (!tool.empty()) {
        // Runs the Codex program only after every check has passed, because it runs with
        // CODEX_HOME set to the folder being configured.
        builtin = catalog::list_builtin_models(util::path_from_utf8(tool), paths.codex_home);
        if (!builtin) return fail_with(AppError::make("unsupported", "no built-in model list"));
    }
    // The old catalog is read before anything is written; a read failure ends the run with no file
    // touched.
    auto before = service::read_file_bytes(catalog_place);
    if (!before) return fail_with(before.error(), given);
    const Earlier earlier_catalog{catalog_place, std::move(*before)};
    const auto catalog_path = catalog::write_model_catalog(paths.codex_home, builtin, ids, model, bridge);
    // The config names a catalog only if one was actually written. A write that gives no path
    // leaves config.toml without one.
    settings.catalog_path.reset();
    if (catalog_path) settings.catalog_path = util::path_from_utf8(*catalog_path);
    auto outcome = codex_config::apply_codex_config(paths, settings);
    if (!outcome) {
        // Restored only when this run wrote the catalog; otherwise the old file was never
        // replaced.
        if (catalog_path) earlier_catalog.restore();
        return fail_with(outcome.error(), given);
    }

    json::object line{{"base_url", base_url},
                      {"catalog", catalog_path ? json::value(*catalog_path) : json::value(nullptr)},
                      {"changed", outcome->changed},
                      {"rebuilt", outcome->rebuilt}};
    // std::endl flushes, so a caller reading the pipe sees the line while this process keeps
    // waiting.
    std::cout << json::write_compact(line) << std::endl;
    std::string rest;
    while (std::getline(std::cin, rest)) {
    }
    // _Exit ends the process without destructors or atexit handlers; the bridge is still running
    // at this point.
    std::_Exit(0);
}

int configure_claude(int argc, char** argv) {
    if (int rc = missing_argument(argc, {"CLAUDE_HOME", "APP_HOME", "BASE_URL", "KEY", "MODEL"})) return rc;
    const Given given{argv[2], argv[4], argv[5]};
    const fs::path app_home = util::path_from_utf8(argv[3]);
    // No service is opened for Claude; the Codex folder inside APP_HOME only fills the structure
    // and is not written here.
    const service::LauncherPaths paths{app_home, app_home / "codex", util::path_from_utf8(argv[2]), true};
    const std::string model = argv[6];
    std::vector<std::string> ids = split_list(option(argc, argv, 7, "--models"));
    if (ids.empty()) ids.push_back(model);
    // Picks the opus, sonnet and haiku models from the allowed ids, with MODEL as the main model.
    const auto tiers = provision::pick_claude_tier_models(ids, model);
    auto outcome = provision::apply_claude_settings(paths, {argv[4], argv[5], model, tiers.opus, tiers.sonnet, tiers.haiku});
    if (!outcome) return fail_with(outcome.error(), given);
    std::cout << json::write_compact(json::object{{"changed", outcome->changed}, {"rebuilt", outcome->rebuilt}})
              << std::endl;
    return 0;
}

// The list is printed as the tool gave it, with no newline added.
int print_builtin(int argc, char** argv) {
    if (int rc = missing_argument(argc, {"TOOL", "CODEX_HOME"})) return rc;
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

}  // namespace

int main(int raw_argc, char** raw_argv) {
    vorn::util::ProgramArguments arguments(raw_argc, raw_argv);
    const int argc = arguments.argc();
    char** argv = arguments.argv();
    // The sandbox guard compares the given folders with the real ones, so it
    // has to know where those are.
    platform_of_this_system::install_platform_known_folders();
    // An empty command covers running with no arguments, which falls through to the usage text
    // with status 2.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::cout << kUsage;
        return 0;
    }
    // Stays 2 for an unknown or empty command, and a subcommand also returns 2 when an argument is
    // missing.
    int rc = 2;
    if (command == "codex") {
        rc = configure_codex(argc, argv);
    } else if (command == "claude") {
        rc = configure_claude(argc, argv);
    } else if (command == "builtin") {
        rc = print_builtin(argc, argv);
    } else if (!command.empty()) {
        std::cerr << "vorn-configure: unknown command \"" << command << "\" (codex, claude or builtin)\n";
    }
    // The usage text follows every status 2, whether it comes from here or from missing_argument.
    if (rc == 2) std::cerr << kUsage;
    return rc;
}
