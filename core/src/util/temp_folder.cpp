#include "util/temp_folder.hpp"

#include "util/links.hpp"
#include "util/path_text.hpp"

#include <charconv>
#include <string>

#ifdef _WIN32
#include <random>
#else
#include <cstdlib>
#endif

namespace vorn::util {

std::optional<std::filesystem::path> make_temp_folder(std::string_view prefix) {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::nullopt;
#ifdef _WIN32
    // No mkdtemp here: a random name, created only when nobody has it yet.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / path_from_utf8(std::string(prefix) + std::to_string(random()));
        if (std::filesystem::create_directory(candidate, ec)) return candidate;
    }
    return std::nullopt;
#else
    std::string pattern = (base / std::string(prefix)).string() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return std::filesystem::path(pattern);
#endif
}

void remove_temp_folder(const std::filesystem::path& folder) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::error_code ec;
        remove_tree(folder, ec);
        if (!ec) return;
    }
}

std::string owned_temp_prefix(std::string_view prefix, const FolderOwner& owner) {
    return std::string(prefix) + std::to_string(owner.pid) + "-" + std::to_string(owner.start) + "-";
}

namespace {

// Leading decimal digits as a number, moving past them; none without any.
std::optional<std::uint64_t> take_number(std::string_view& text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<FolderOwner> owner_of_temp_folder(std::string_view prefix, std::string_view name) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    FolderOwner owner;
    for (std::uint64_t* field : {&owner.pid, &owner.start}) {
        const auto number = take_number(name);
        if (!number || !name.starts_with('-')) return std::nullopt;
        *field = *number;
        name.remove_prefix(1);
    }
    if (name.empty()) return std::nullopt;
    for (char c : name)
        if (!is_ascii_alnum(c)) return std::nullopt;
    return owner;
}

}  // namespace vorn::util
