#pragma once
// The guarded write of a file that another program owns: back up what was read,
// refuse when the file changed since, write atomically in the file's own
// encoding and line ends, read back, and restore on a mismatch.
#include "codex_config/config_text.hpp"
#include "service/app_error.hpp"
#include "service/paths.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::codex_config {

inline constexpr std::size_t kKeptBackups = 30;
inline constexpr std::string_view kConfigChanged = "config.toml 刚刚被别的程序改动了，请再试一次。";
inline constexpr std::string_view kConfigRestored = "写入后核对不一致，已恢复原来的配置。";

struct ApplyOutcome {
    std::filesystem::path path;
    std::optional<std::filesystem::path> backup_dir;
    bool changed = false;
    bool rebuilt = false;
};

// One file written under the guard, with the texts its errors carry.
struct GuardedFile {
    std::filesystem::path target;
    std::string backup_name;
    std::string_view changed_message;
    std::string_view restored_message;
};

// Test seam: runs between the atomic write and the read-back.
struct GuardedWriteHooks {
    std::function<void()> after_write;
};

// Writes Codex's config.toml; `read` is what the operation read at its start
// and `new_text` has LF line ends.
Result<ApplyOutcome> guarded_write_config(const service::LauncherPaths& paths, const ConfigText& read,
                                          std::string_view new_text, std::string_view reason,
                                          const GuardedWriteHooks& hooks = {});

// The same protocol for any file.
Result<ApplyOutcome> guarded_write(const std::filesystem::path& app_home, const GuardedFile& file,
                                   const ConfigText& read, std::string_view new_text, std::string_view reason,
                                   const GuardedWriteHooks& hooks = {});

// The content a new text is written as: the read file's UTF-8 mark and line ends.
std::string encode_like(const ConfigText& read, std::string_view new_text);

// Copies content into a new time-stamped folder under app_home/backups with its meta.json.
// A link (or junction) in the backups folder's place is refused ("io") before
// anything is written: it may be a store the user keeps on purpose, and
// pruning through it would delete the oldest folders of whatever it points at.
Result<std::filesystem::path> backup_file(const std::filesystem::path& app_home, std::string_view content,
                                          std::string_view backup_name, const std::filesystem::path& source,
                                          std::string_view reason);
// Keeps the 30 newest backup folders (by name); plain files are left alone.
// A link at `backups` itself is never pruned through.
void prune_backups(const std::filesystem::path& backups, const std::filesystem::path& just_made = {});

// The backup folder name for an instant: YYYYMMDD-HHMMSSZ-<6 hex digits>.
std::string backup_folder_name(std::uint64_t unix_secs, std::string_view random6);
// meta.json of a backup: {"reason","at","source"}, compact.
std::string backup_meta_json(std::string_view reason, std::uint64_t at, const std::filesystem::path& source);

// Whole Unix seconds now on the machine's wall clock (0 before 1970), for
// backup names and the times recorded beside them: the guarded write works on
// paths alone and its stamps only order backups for a person reading them.
std::uint64_t now_secs();

}  // namespace vorn::codex_config
