#include "util/temp_folder.hpp"

#include "util/links.hpp"
#include "util/path_text.hpp"

#include <charconv>
#include <map>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <random>
#else
#include <cstdlib>
#endif

namespace vorn::util {

namespace {

// "<base>/<prefix><random>", created by this call.
std::optional<std::filesystem::path> make_fresh_folder(const std::filesystem::path& base, std::string_view prefix) {
#ifdef _WIN32
    // No mkdtemp here: a random name, created only when nobody has it yet.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / path_from_utf8(std::string(prefix) + std::to_string(random()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) return candidate;
    }
    return std::nullopt;
#else
    std::string pattern = (base / std::string(prefix)).string() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return std::filesystem::path(pattern);
#endif
}

// The owner's locks this process holds, by folder, until the folder goes.
struct HeldLocks {
    std::mutex mutex;
    std::map<std::filesystem::path, std::intptr_t> by_folder;
};

HeldLocks& held_locks() {
    static auto* locks = new HeldLocks;  // never destroyed: the end-request thread may still use it at exit
    return *locks;
}

}  // namespace

std::optional<std::filesystem::path> make_temp_folder(std::string_view prefix) {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return std::nullopt;
    return make_fresh_folder(base, prefix);
}

std::optional<std::filesystem::path> make_owned_temp_folder(const std::filesystem::path& base,
                                                            std::string_view prefix) {
    auto folder = make_fresh_folder(base, owned_temp_prefix(prefix, this_process()));
    if (!folder) return std::nullopt;
    const auto lock = take_owner_lock(*folder);
    if (!lock) {
        // A folder without its lock would never be cleared by anyone.
        std::error_code ec;
        remove_tree(*folder, ec);
        return std::nullopt;
    }
    HeldLocks& locks = held_locks();
    std::lock_guard guard(locks.mutex);
    locks.by_folder[*folder] = *lock;
    return folder;
}

void remove_temp_folder(const std::filesystem::path& folder) {
    {
        // Let go first: on Windows the open lock file would keep the folder.
        HeldLocks& locks = held_locks();
        std::lock_guard guard(locks.mutex);
        if (const auto it = locks.by_folder.find(folder); it != locks.by_folder.end()) {
            drop_owner_lock(it->second);
            locks.by_folder.erase(it);
        }
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::error_code ec;
        remove_tree(folder, ec);
        if (!ec) return;
    }
}

int clear_abandoned_temp_folders(const std::filesystem::path& base, std::string_view prefix) {
    int removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& folder = it->path();
        if (!owner_of_temp_folder(prefix, path_to_utf8(folder.filename()))) continue;
        // A link or junction of that name is not ours to follow.
        std::error_code kind;
        if (is_link(folder) || !std::filesystem::is_directory(folder, kind)) continue;
        if (folder_owner_state(folder) != FolderOwnerState::ended) continue;
        std::error_code gone;
        if (remove_tree(folder, gone) > 0 && !gone) ++removed;
    }
    return removed;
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
