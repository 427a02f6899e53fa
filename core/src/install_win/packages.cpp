/*
 * Checks whether one path is an offline Codex package and lists the packages found in a set of
 * folders. inspect_codex_package classifies a path by its extension and then checks it on disk.
 * scan_codex_package_dir runs that check on each entry of one folder, keeps only zip and dmg
 * files, and orders them newest first. scan_codex_packages and list_local_packages join several
 * folder scans in a fixed order, with the download folder last. The JSON writer turns each result
 * into the record the page reads.
 */
#include "install_win/packages.hpp"

#include "codex_app/codex_exe.hpp"
#include "release/download.hpp"
#include "service/service.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

#include <algorithm>

namespace vorn::install_win {
namespace {

namespace fs = std::filesystem;

// Takes the extension with its dot, so a size under 2 means no extension or a bare "." (as in
// "setup."). The comparison ignores ASCII case: "Codex.ZIP" gives ".ZIP", then "zip", then
// PackageKind::zip.
std::optional<PackageKind> kind_of(const fs::path& path) {
    const std::string ext = util::path_to_utf8(path.extension());
    if (ext.size() < 2 || !utf8::is_valid(ext)) return std::nullopt;
    const std::string lower = utf8::ascii_lower(std::string_view(ext).substr(1));
    if (lower == "zip") return PackageKind::zip;
    if (lower == "dmg") return PackageKind::dmg;
    if (lower == "app") return PackageKind::app;
    return std::nullopt;
}

}  // namespace

std::string_view package_kind_word(PackageKind kind) {
    switch (kind) {
    case PackageKind::zip: return "zip";
    case PackageKind::dmg: return "dmg";
    case PackageKind::app: return "app";
    }
    // Reached only for a value outside the enum's cases.
    return "zip";
}

std::string_view package_source_word(PackageSource source) {
    switch (source) {
    case PackageSource::bundled: return "bundled";
    case PackageSource::nearby: return "nearby";
    case PackageSource::picked: return "picked";
    case PackageSource::downloaded: return "downloaded";
    }
    // Reached only for a value outside the enum's cases.
    return "picked";
}

// Checks run in a fixed order: the path must exist (not_found), then have a known extension, then
// match its kind on disk (invalid_input). fs::status follows symlinks, so a link to a package
// counts as that package.
Result<CodexPackage> inspect_codex_package(const codex_app::CodexPlatform& platform, const fs::path& path,
                                           PackageSource source) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return fail("not_found", kPackageGone);
    const auto kind = kind_of(path);
    if (!kind) return fail("invalid_input", kNotAPackage);

    std::uint64_t size = 0;
    if (*kind == PackageKind::app) {
        // An "app" must be a directory holding the official executable, as
        // require_official_codex_exe judges it; its size stays 0.
        if (!fs::is_directory(status) || !appx::require_official_codex_exe(platform, path)) {
            return fail("invalid_input", kNotAPackage);
        }
    } else {
        if (!fs::is_regular_file(status)) return fail("invalid_input", kNotAPackage);
        size = fs::file_size(path, ec);
        // A file that vanishes between the status check and the size read is reported as gone, not
        // as invalid.
        if (ec) return fail("not_found", kPackageGone);
    }
    return CodexPackage{util::path_to_utf8(path), utf8::decode_lossy(util::path_to_utf8(path.filename())), size, *kind, source};
}

std::vector<CodexPackage> scan_codex_package_dir(const codex_app::CodexPlatform& platform, const fs::path& folder,
                                                 PackageSource source, bool name_filter) {
    struct Found {
        CodexPackage package;
        fs::file_time_type modified;
    };
    std::vector<Found> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    // An error while advancing stops the scan but keeps the entries already found.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        const std::string raw = util::path_to_utf8(entry.path().filename());
        // Names that are not valid UTF-8 are skipped before lowercasing, so the prefix and
        // substring tests only see valid text.
        if (!utf8::is_valid(raw)) continue;
        const std::string lower = utf8::ascii_lower(raw);
        if (lower.starts_with(".") || lower.starts_with("vorn")) continue;
        // With the filter on, a name must contain "chatgpt" or "codex" in any ASCII case. For
        // example, "ChatGPT-Setup.zip" passes and "setup.zip" does not.
        if (name_filter && lower.find("chatgpt") == std::string::npos && lower.find("codex") == std::string::npos) {
            continue;
        }
        auto package = inspect_codex_package(platform, entry.path(), source);
        // Unpacked app folders pass inspect_codex_package but are dropped here, so a scan never
        // lists them.
        if (!package || package->kind == PackageKind::app) continue;
        std::error_code time_ec;
        const auto modified = entry.last_write_time(time_ec);
        // An entry whose modification time cannot be read is skipped, because it could not be
        // sorted.
        if (time_ec) continue;
        found.push_back({std::move(*package), modified});
    }
    // Newest first. The sort is stable, so entries with equal times keep the order the directory
    // iterator gave them.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.modified > b.modified; });
    std::vector<CodexPackage> packages;
    for (auto& f : found) packages.push_back(std::move(f.package));
    return packages;
}

std::vector<CodexPackage> scan_codex_packages(const codex_app::CodexPlatform& platform,
                                              const std::vector<PackageFolder>& folders) {
    std::vector<CodexPackage> all;
    for (const auto& f : folders) {
        // Bundled folders are listed unfiltered; every other source needs the chatgpt/codex name
        // filter.
        auto some = scan_codex_package_dir(platform, f.folder, f.source, f.source != PackageSource::bundled);
        all.insert(all.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
    }
    return all;
}

std::vector<PackageFolder> service_package_folders(const service::Service& service) {
    std::vector<PackageFolder> folders;
    for (const auto& dir : service.package_dirs) {
        // A folder taken from the environment counts as "nearby"; any other package folder counts
        // as "bundled".
        folders.push_back({dir.folder, dir.from_env ? PackageSource::nearby : PackageSource::bundled});
    }
    return folders;
}

std::vector<CodexPackage> list_local_packages(const service::Service& service) {
    auto all = scan_codex_packages(*service.codex_platform, service_package_folders(service));
    // The download folder is scanned without the name filter, and its packages come after those of
    // all package folders.
    auto downloaded = scan_codex_package_dir(*service.codex_platform, release::download_folder(service),
                                             PackageSource::downloaded, false);
    all.insert(all.end(), std::make_move_iterator(downloaded.begin()), std::make_move_iterator(downloaded.end()));
    return all;
}

json::value codex_package_to_json(const CodexPackage& package) {
    json::object o;
    o["path"] = package.path;
    o["name"] = package.name;
    // For "app" packages this is 0, since no size is measured for directories.
    o["sizeBytes"] = package.size_bytes;
    o["kind"] = package_kind_word(package.kind);
    o["source"] = package_source_word(package.source);
    return o;
}

}  // namespace vorn::install_win
