#pragma once
// A small, tolerant reader of an app package's AppxManifest.xml: the package
// identity and the application's executable, without an XML library.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::appx {

inline constexpr std::uintmax_t kMaxManifestBytes = 2 * 1024 * 1024;

struct AppxIdentity {
    std::string name;
    std::string version;
    std::string publisher;
    std::string processor_architecture;
    std::string application_id;
    std::string executable;  // relative, with backslashes
    bool operator==(const AppxIdentity&) const = default;
};

using StartTagAttributes = std::vector<std::pair<std::string, std::string>>;

// Attributes of the first start tag of that name; none when it cannot be read.
std::optional<StartTagAttributes> parse_start_tag(std::string_view text, std::string_view tag);
std::optional<std::string> find_attribute(const StartTagAttributes& attributes, std::string_view name);

// Text with every <!-- ... --> removed; an unterminated comment hides the rest.
std::string strip_xml_comments(std::string_view text);

// The identity that a manifest's bytes describe.
std::optional<AppxIdentity> parse_appx_manifest(std::string_view bytes);
// Reads AppxManifest.xml in a folder (at most 2 MiB).
std::optional<AppxIdentity> read_appx_manifest(const std::filesystem::path& folder);

// A relative Windows path ("app\ChatGPT.exe") below a folder of this machine.
std::filesystem::path join_package_path(const std::filesystem::path& folder, std::string_view relative);

}  // namespace vorn::appx
