/*
 * Decides whether a folder holds the desktop app and which executable to launch. It tries three
 * ways in turn: the package manifest in the folder, a match against the installed packages, and
 * finally an unpacked layout with resources/app.asar beside a program file. The first way that
 * succeeds gives the path, the version (possibly empty) and the application id.
 */
#include "codex_app/codex_exe.hpp"

#include "codex_app/detect.hpp"
#include "codex_app/packages.hpp"
#include "util/utf8.hpp"

#include <fstream>

namespace vorn::appx {
namespace {

bool regular_file_at(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// A Windows program file starts with the two bytes "MZ".
bool starts_with_mz(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[2] = {};
    // A file shorter than two bytes, or one that cannot be opened, counts as not a program.
    if (!in || !in.read(head, 2)) return false;
    return head[0] == 'M' && head[1] == 'Z';
}

}  // namespace

std::optional<CodexExe> resolve_codex_exe(const codex_app::CodexPlatform& platform,
                                          const std::filesystem::path& folder) {
    if (auto identity = read_appx_manifest(folder)) {
        // Another package's folder is never taken for Codex, whatever lies beside the manifest.
        if (!utf8::ascii_iequals(identity->name, codex_app::kCodexPackageName)) return std::nullopt;
        const auto exe = join_package_path(folder, identity->executable);
        // When the manifest names a missing file, the search goes on to the package list.
        if (regular_file_at(exe)) return CodexExe{exe, identity->version, identity->application_id};
    }
    for (const auto& package : codex_app::list_installed_codex_appx(platform)) {
        if (!codex_app::same_path(package.path, folder)) continue;
        const auto parsed = codex_app::parse_package_full_name(package.full_name);
        // An unparsable full name gives an empty version rather than a failure.
        return CodexExe{folder / "app" / "ChatGPT.exe", parsed ? parsed->version : std::string(), "App"};
    }
    if (regular_file_at(folder / "resources" / "app.asar")) {
        // The two names are tried in this order, and each must be a regular file whose header is
        // "MZ".
        for (const char* name : {"ChatGPT.exe", "Codex.exe"}) {
            const auto exe = folder / name;
            if (regular_file_at(exe) && starts_with_mz(exe)) return CodexExe{exe, "", std::nullopt};
        }
    }
    return std::nullopt;
}

Result<std::string> require_official_codex_exe(const codex_app::CodexPlatform& platform,
                                               const std::filesystem::path& folder) {
    auto exe = resolve_codex_exe(platform, folder);
    if (!exe) return fail("invalid_input", kNotOfficialCodex);
    return exe->version;
}

}  // namespace vorn::appx
