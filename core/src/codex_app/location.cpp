/*
 * Finds and stores the Codex app folder and tidies the model_catalog_json entry of Codex's
 * config.toml. detect_codex_app copies the stored path under the state lock and hands it to the
 * probe routine when the service isolates Codex, else to the find routine. set_codex_app_path
 * widens a picked file to its packaged installation folder and checks it before storing.
 * migrate_model_catalog first moves a catalog file from the application home into Codex's home and
 * rewrites the entry, then removes an entry whose file is gone; each step reads the config again,
 * acts only on a config that parse_codex_status marks as the service's own, and quietly stops at
 * any failure.
 */
#include "codex_app/location.hpp"

#include "codex_app/codex_exe.hpp"
#include "codex_config/guarded_write.hpp"
#include "codex_config/status.hpp"
#include "codex_config/toml_edit.hpp"
#include "service/atomic_write.hpp"
#include "service/log.hpp"
#include "service/service.hpp"
#include "util/path_text.hpp"

namespace vorn::service {
namespace fs = std::filesystem;

namespace {

// Errors such as a missing path count as false instead of throwing; folder_at does the same for
// folders.
bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool folder_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// config.toml as the catalog steps need it: read without loss, the service's
// configuration, a document, and its catalog entry.
struct CatalogConfig {
    codex_config::ConfigText read;
    codex_config::TomlDocument doc;
    std::string catalog;
};

// Gives nothing unless the file exists, decodes as UTF-8 without loss, is marked as the service's
// own, parses as TOML and has a string model_catalog_json at its root.
std::optional<CatalogConfig> read_catalog_config(const LauncherPaths& paths) {
    auto read = codex_config::read_config_text(paths.codex_home / "config.toml");
    if (!read || !read->raw || read->not_utf8) return std::nullopt;
    if (!codex_config::parse_codex_status(read->text).is_vorn) return std::nullopt;
    auto doc = codex_config::TomlDocument::parse(read->text);
    if (!doc) return std::nullopt;
    auto catalog = codex_config::toml_str_at(doc->root(), {"model_catalog_json"});
    if (!catalog) return std::nullopt;
    return CatalogConfig{std::move(*read), std::move(*doc), std::move(*catalog)};
}

// The old file is named exactly (component by component, nothing resolved).
std::optional<CatalogConfig> read_config_naming(const LauncherPaths& paths, const fs::path& old_file) {
    auto config = read_catalog_config(paths);
    // Compared as paths without normalising, so a relative or otherwise spelled name for the same
    // file does not match.
    if (!config || util::path_from_utf8(config->catalog) != old_file) return std::nullopt;
    return config;
}

// The old file must exist, the config must name it, and the Codex home must pass guard_codex_home
// before anything is copied; the copy is written atomically under the new name before the config
// changes, so the entry is only moved to a file that already exists.
void move_old_catalog(Service& service) {
    const LauncherPaths& paths = service.paths;
    const fs::path old_file = paths.app_home / kOldCatalogName;
    if (!regular_file_at(old_file)) return;
    if (!read_config_naming(paths, old_file)) return;
    if (!guard_codex_home(paths)) return;
    auto bytes = codex_config::read_file_bytes(old_file);
    if (!bytes || !bytes->has_value()) return;
    const fs::path new_file = paths.codex_home / kCatalogName;
    if (!write_file_atomic(new_file, **bytes)) return;

    // The file may have changed while the catalog was copied: check it all again.
    auto config = read_config_naming(paths, old_file);
    if (!config || !guard_codex_home(paths)) return;
    if (!codex_config::set_toml_item(config->doc, "model_catalog_json", codex_config::toml_basic_string(util::path_to_utf8(new_file)))) {
        return;
    }
    auto written = codex_config::guarded_write_config(paths, config->read, config->doc.text(), "move_catalog");
    // The old file is removed only after the rewritten config was written and verified as changed;
    // otherwise both files stay and the next run tries again.
    if (!written || !written->changed) return;
    std::error_code ec;
    // A failed removal is ignored: the config now names the new file, so later runs stop at
    // read_config_naming.
    fs::remove(old_file, ec);
    append_log_line(paths.app_home, "模型列表文件已从软件的数据文件夹搬到 Codex 的配置文件夹");
}

void drop_missing_catalog(Service& service) {
    const LauncherPaths& paths = service.paths;
    auto config = read_catalog_config(paths);
    // A missing file and anything at that path that is not a regular file, a folder for example,
    // both count as gone.
    if (!config || regular_file_at(util::path_from_utf8(config->catalog))) return;
    if (!guard_codex_home(paths)) return;
    auto removed = config->doc.remove_root("model_catalog_json");
    // Stops when the removal fails or reports that nothing was removed.
    if (!removed || !*removed) return;
    auto written = codex_config::guarded_write_config(paths, config->read, config->doc.text(), "drop_missing_catalog");
    if (!written || !written->changed) return;
    append_log_line(paths.app_home, "配置里记着的模型列表文件不在了，已把那一项拿掉（下次一键配置会重新生成）");
    // Marks the config as changed at the wall-clock time; launch_codex_task clears the mark after
    // a successful restart.
    update_launcher_state(service, [&service](ServiceState& state) {
        state.launcher_state.config_changed_at = static_cast<std::uint64_t>(service.clock->now_millis());
    });
}

// The folder to store for a picked file: the nearest of its folder and two
// ancestors that is a packaged Codex installation, else the file's folder.
fs::path folder_for_pick(const codex_app::CodexPlatform& platform, const fs::path& picked) {
    // A picked folder is stored as it is.
    if (folder_at(picked)) return picked;
    const fs::path parent = picked.has_parent_path() ? picked.parent_path() : picked;
    fs::path folder = parent;
    // Checks the file's folder and up to two ancestors, stopping at a filesystem root, e.g.
    // picking X/app/Codex.exe checks X/app, then X, then the parent of X.
    for (int level = 0; level < 3; ++level) {
        if (regular_file_at(folder / "AppxManifest.xml") && appx::resolve_codex_exe(platform, folder)) return folder;
        if (!folder.has_parent_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    return parent;
}

}  // namespace

codex_app::CodexAppInfo detect_codex_app(Service& service) {
    std::optional<fs::path> stored;
    {
        // The lock is held only to copy the stored path; probing the disk happens after it is
        // released.
        auto lock = service.lock_state();
        if (service.state.launcher_state.codex_app_path) stored = util::path_from_utf8(*service.state.launcher_state.codex_app_path);
    }
    const auto& platform = *service.codex_platform;
    if (service.isolate_codex) return codex_app::probe_codex_install(platform, stored, *service.isolate_codex, *service.clock);
    return codex_app::find_codex_install(platform, stored, *service.clock);
}

Result<> set_codex_app_path(Service& service, const std::optional<fs::path>& picked) {
    std::optional<std::string> stored;
    // No pick stores nothing, which forgets the folder; a pick must pass
    // require_official_codex_exe at the widened folder, else its error is returned and the stored
    // value stays as it was.
    if (picked) {
        const fs::path folder = folder_for_pick(*service.codex_platform, *picked);
        if (auto checked = appx::require_official_codex_exe(*service.codex_platform, folder); !checked) {
            return fail(checked.error());
        }
        stored = util::path_to_utf8(folder);
    }
    update_launcher_state(service, [&stored](ServiceState& state) { state.launcher_state.codex_app_path = std::move(stored); });
    return {};
}

void migrate_model_catalog(Service& service) {
    // The move goes first, so the missing-file check sees the entry as the move left it.
    move_old_catalog(service);
    drop_missing_catalog(service);
}

}  // namespace vorn::service
