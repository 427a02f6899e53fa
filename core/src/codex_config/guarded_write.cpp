/*
 * Writes another program's configuration file only after backing up the bytes that were read and
 * checking that the file still holds them, then reads the file back and restores it on a mismatch.
 * Backups go into folders under the application home, each named by time and built through
 * create_folder_atomic with a copy of the file and a meta.json; pruning keeps at most kKeptBackups
 * of them, the new one included. encode_like restores the byte order mark and CR LF ends recorded
 * by config_text_from_bytes, so LF text goes back into the file in its own style.
 */
#include "codex_config/guarded_write.hpp"

#include "service/atomic_write.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/links.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace vorn::codex_config {
namespace fs = std::filesystem;

namespace {

// A failed read counts as no file: the edit check then sees a change unless there was none before.
std::optional<std::string> read_now(const fs::path& target) {
    auto bytes = read_file_bytes(target);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

std::uint64_t now_secs() { return static_cast<std::uint64_t>(system_clock()->now_millis() / 1000); }

// The name is a four-digit year, month and day, a dash, hours, minutes and seconds in UTC with a
// Z, a dash, then the random suffix; names of equal length therefore sort by time.
std::string backup_folder_name(std::uint64_t unix_secs, std::string_view random6) {
    using namespace std::chrono;
    const sys_seconds at{seconds(static_cast<std::int64_t>(unix_secs))};
    const auto day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02u%02u-%02d%02d%02dZ-", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return std::string(name) + std::string(random6);
}

std::string backup_meta_json(std::string_view reason, std::uint64_t at, const fs::path& source) {
    json::object meta;
    meta["reason"] = json::string(reason);
    meta["at"] = at;
    // Decoded lossily, so a path that is not valid UTF-8 still becomes a JSON string.
    meta["source"] = json::string(utf8::decode_lossy(util::path_to_utf8(source)));
    return json::write_compact(meta);
}

namespace {

// A backup being removed first leaves the names that count: renamed to a
// temporary name, a kill in the middle of the removal leaves a folder the
// next write clears, never a half-emptied backup that pruning counts.
void remove_backup_folder(const fs::path& folder) {
    std::error_code ec;
    // A link standing in place of a backup folder is itself removed and never followed.
    if (util::is_link(folder)) {
        util::remove_entry(folder, ec);
        return;
    }
    const std::string random = service::random_hex(6);
    // random_hex(6) must give 12 characters; anything else leaves the folder as it is.
    if (random.size() != 12) return;  // kept whole; the next write prunes it
    // The temporary name carries temp_name_prefix, so pruning skips it and
    // remove_abandoned_temporaries can clear it later.
    const fs::path doomed = folder.parent_path() / util::path_from_utf8(service::temp_name_prefix(folder) + random + ".tmp");
    fs::rename(folder, doomed, ec);
    // The tree is removed only when the rename worked.
    if (!ec) util::remove_tree(doomed, ec);
}

std::string backups_folder_is_a_link(const fs::path& backups) {
    return "备份文件夹 " + utf8::decode_lossy(util::path_to_utf8(backups)) +
           " 是一个链接。为了不动它指向的文件，这次没有备份，也没有改动任何配置。请把它换成普通文件夹后再试。";
}

}  // namespace

void prune_backups(const fs::path& backups, const fs::path& just_made) {
    // A link in place of the backups folder is left alone.
    if (util::is_link(backups)) return;
    std::error_code ec;
    fs::directory_iterator it(backups, ec);
    if (ec) return;
    std::vector<fs::path> folders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An iteration error ends the listing, and whatever was collected is still pruned.
        if (ec) break;
        std::error_code status_ec;
        // The folder just made is never a candidate: with a clock that went back,
        // its name sorts before older folders named by the later time.
        if (!just_made.empty() && it->path().filename() == just_made.filename()) continue;
        // A folder still being built (or left half-built) is no backup.
        if (service::is_temporary_name(util::path_to_utf8(it->path().filename()))) continue;
        if (fs::is_directory(it->path(), status_ec)) folders.push_back(it->path());
    }
    // The new folder is left out of the list but counts toward the limit, so one fewer other
    // folder is kept; e.g. with keep_others 9 and 12 folders, i runs 0 to 2 and the three first by
    // name go.
    const std::size_t keep_others = just_made.empty() ? kKeptBackups : kKeptBackups - 1;
    if (folders.size() <= keep_others) return;
    // Sorting by name sorts by time, oldest first, because of how backup_folder_name builds names.
    std::sort(folders.begin(), folders.end());
    for (std::size_t i = 0; i + keep_others < folders.size(); ++i) remove_backup_folder(folders[i]);
}

Result<fs::path> backup_file(const fs::path& app_home, std::string_view content, std::string_view backup_name,
                             const fs::path& source, std::string_view reason) {
    if (auto made = service::ensure_dir(app_home); !made) return fail(made.error());
    const fs::path backups = app_home / "backups";
    // Refuses to back up through a link in place of the backups folder, so nothing is written
    // where it points.
    if (util::is_link(backups)) return fail("io", backups_folder_is_a_link(backups));
    if (auto made = service::ensure_dir(backups); !made) return fail(made.error());
    const std::string random = service::random_hex(3);
    // random_hex(3) must give the 6 characters the folder name uses.
    if (random.size() != 6) return fail("io", "读写文件失败：无法取得随机数。");
    // Half-built folders of runs that were killed go first; pruning never counts them.
    service::remove_abandoned_temporaries(backups, std::nullopt);
    const fs::path folder = backups / util::path_from_utf8(backup_folder_name(now_secs(), random));
    auto made = service::create_folder_atomic(folder, [&](const fs::path& building) -> Result<> {
        // A failure writing either file fails the whole backup, and no pruning happens.
        if (auto copied = service::write_file_atomic(building / util::path_from_utf8(backup_name), content); !copied) return copied;
        return service::write_file_atomic(building / "meta.json", backup_meta_json(reason, now_secs(), source));
    });
    if (!made) return fail(made.error());
    // Pruning runs only once the new backup exists, so old backups are never removed for one that
    // failed.
    prune_backups(backups, folder);
    return folder;
}

std::string encode_like(const ConfigText& read, std::string_view new_text) {
    std::string out;
    // Room for about one CR per 16 bytes plus the 3 bytes of the mark.
    out.reserve(new_text.size() + new_text.size() / 16 + 3);
    if (read.had_bom) out += "\xEF\xBB\xBF";
    if (!read.had_crlf) {
        out += new_text;
        return out;
    }
    // Reached only when the read file held a CR LF: each LF becomes CR LF and a CR LF already in
    // new_text is not doubled, e.g. "a\nb\r\nc" becomes "a\r\nb\r\nc".
    for (std::size_t i = 0; i < new_text.size(); ++i) {
        const char c = new_text[i];
        if (c == '\r' && i + 1 < new_text.size() && new_text[i + 1] == '\n') continue;
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Steps in order: skip when unchanged, back up, check the file is as read, write, read back,
// restore on a mismatch.
Result<ApplyOutcome> guarded_write(const fs::path& app_home, const GuardedFile& file, const ConfigText& read,
                                   std::string_view new_text, std::string_view reason,
                                   const GuardedWriteHooks& hooks) {
    ApplyOutcome outcome;
    outcome.path = file.target;
    // Unchanged text is not written unless the file was not clean UTF-8, where writing rebuilds
    // it; changed stays false.
    if (new_text == read.text && !read.not_utf8) return outcome;

    // A file that did not exist has nothing to back up.
    if (read.raw) {
        auto backup = backup_file(app_home, *read.raw, file.backup_name, file.target, reason);
        if (!backup) return fail(backup.error());
        outcome.backup_dir = std::move(*backup);
    }

    // If the file's bytes now differ from those read, whether it was edited, created or deleted
    // since, the write is refused with config_changed and the backup already made is kept.
    if (read_now(file.target) != read.raw) return fail("config_changed", file.changed_message);

    if (auto made = service::ensure_dir(file.target.parent_path()); !made) return fail(made.error());
    const std::string content = encode_like(read, new_text);
    if (auto written = service::write_file_atomic(file.target, content); !written) return fail(written.error());
    // Whatever after_write changes in the file is caught by the read-back below.
    if (hooks.after_write) hooks.after_write();

    if (read_now(file.target) == content) {
        outcome.changed = true;
        // rebuilt tells that a file that was not valid UTF-8 was replaced by re-encoded text.
        outcome.rebuilt = read.not_utf8;
        return outcome;
    }
    // On a mismatch the bytes read are written back, or a file that did not exist is removed, and
    // the call fails with restored_message.
    if (read.raw) {
        (void)service::write_file_atomic(file.target, *read.raw);
    } else {
        std::error_code ec;
        fs::remove(file.target, ec);
    }
    return fail("io", file.restored_message);
}

Result<ApplyOutcome> guarded_write_config(const service::LauncherPaths& paths, const ConfigText& read,
                                          std::string_view new_text, std::string_view reason,
                                          const GuardedWriteHooks& hooks) {
    // config.toml in Codex's home, backed up under the same name, with the config's own messages.
    const GuardedFile file{paths.codex_home / "config.toml", "config.toml", kConfigChanged, kConfigRestored};
    return guarded_write(paths.app_home, file, read, new_text, reason, hooks);
}

}  // namespace vorn::codex_config
