/*
 * Parses package full names of the Codex family, orders them by version and lists the installed
 * ones with their install folders. A full name is split on underscores into five fields, and its
 * version field is split on dots into digit strings that compare by value without turning them
 * into integers. list_installed_codex_appx asks the platform for the family's full names, keeps
 * those with a non-empty install path, sorts them newest first and then drops any whose name or
 * publisher does not match the Codex constants. codex_install_candidates keeps only the folders,
 * in that same order.
 */
#include "codex_app/packages.hpp"

#include "util/utf8.hpp"

#include <algorithm>

namespace vorn::codex_app {
namespace {

// Keeps empty fields, so counts are exact: "a__b" gives a, an empty part and b, and an empty text
// gives one empty part.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t next = text.find(sep, at);
        parts.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos) return parts;
        at = next + 1;
    }
}

// Version numbers compared as decimal digit strings, so no length overflows.
int compare_number(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // An empty field counts as zero; the loops above have already cut leading zeros down to at
    // most one digit.
    if (a.empty()) a = "0";
    if (b.empty()) b = "0";
    // With no leading zeros, the longer string is the larger number and equal lengths compare as
    // text, e.g. "010" against "9" becomes "10" against "9", longer, so 1.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::vector<std::string_view> version_numbers(std::string_view full_name) {
    // An unparsable name gives no numbers, so it is older than any parsable name and equal to any
    // other unparsable one.
    if (!parse_package_full_name(full_name)) return {};
    // Views into the full name itself, so they outlive this call.
    const auto parts = split(full_name, '_');
    // parts[1] is the version field; a successful parse guarantees all five parts.
    return split(parts[1], '.');
}

}  // namespace

std::optional<PackageFullName> parse_package_full_name(std::string_view text) {
    const auto parts = split(text, '_');
    // Needs exactly five underscore fields, with non-empty name, version and publisher id and a
    // version made only of digits and dots; parts[3] is not kept.
    if (parts.size() != 5) return std::nullopt;
    if (parts[0].empty() || parts[1].empty() || parts[4].empty()) return std::nullopt;
    if (!std::all_of(parts[1].begin(), parts[1].end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) {
        return std::nullopt;
    }
    return PackageFullName{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]),
                           std::string(parts[4])};
}

bool package_version_newer(std::string_view a, std::string_view b) {
    const auto va = version_numbers(a);
    const auto vb = version_numbers(b);
    // The first field that differs decides. When one list is a prefix of the other the longer one
    // is newer, so 1.2.0 is newer than 1.2 although the numbers match.
    for (std::size_t i = 0; i < va.size() && i < vb.size(); ++i) {
        if (const int c = compare_number(va[i], vb[i]); c != 0) return c > 0;
    }
    return va.size() > vb.size();
}

bool is_codex_package(const PackageFullName& name) {
    return utf8::ascii_iequals(name.name, kCodexPackageName) &&
           utf8::ascii_iequals(name.publisher_id, kCodexPublisherId);
}

std::optional<InstalledPackage> package_install_path(const CodexPlatform& platform, std::string_view full_name) {
    auto path = platform.package_path(full_name);
    // A missing or empty install path drops the package.
    if (!path || path->empty()) return std::nullopt;
    return InstalledPackage{std::string(full_name), *path};
}

std::vector<InstalledPackage> list_installed_codex_appx(const CodexPlatform& platform) {
    std::vector<InstalledPackage> packages;
    for (const auto& full_name : platform.packages_by_family(kCodexPackageFamily)) {
        if (auto installed = package_install_path(platform, full_name)) packages.push_back(std::move(*installed));
    }
    // stable_sort keeps the platform's order among equal versions, and the filter after it removes
    // entries without changing that order.
    std::stable_sort(packages.begin(), packages.end(), [](const InstalledPackage& a, const InstalledPackage& b) {
        return package_version_newer(a.full_name, b.full_name);
    });
    std::erase_if(packages, [](const InstalledPackage& p) {
        auto parsed = parse_package_full_name(p.full_name);
        return !parsed || !is_codex_package(*parsed);
    });
    return packages;
}

std::vector<std::filesystem::path> codex_install_candidates(const CodexPlatform& platform) {
    std::vector<std::filesystem::path> folders;
    for (auto& package : list_installed_codex_appx(platform)) folders.push_back(std::move(package.path));
    return folders;
}

}  // namespace vorn::codex_app
