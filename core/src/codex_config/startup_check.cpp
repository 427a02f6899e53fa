/*
 * Restarts the local bridge at start-up when Codex's config.toml routes the service through it,
 * and moves Codex's base_url when the bridge comes up at another address. repair_bridge_on_startup
 * reads the status and derives the configured port from it. It calls the caller's starter and
 * compares the returned address with the stored one. Only on a mismatch does repoint_base_url
 * re-read and re-parse the file, splice one value and write through guarded_write_config. A
 * rewrite that took effect is logged and stamps config_changed_at in the launcher state.
 */
#include "codex_config/startup_check.hpp"

#include "codex_config/config_text.hpp"
#include "codex_config/guarded_write.hpp"
#include "codex_config/provider.hpp"
#include "codex_config/status.hpp"
#include "service/log.hpp"

namespace vorn::codex_config {

namespace {

// Moves Codex from address `was` to the running bridge `now`; true when the file changed.
// Any doubt (another edit since the first reading, the sandbox guard) leaves the file alone.
bool repoint_base_url(service::Service& service, const std::string& was, const std::string& now) {
    // Validation comes before any file access, and it is the normalized form, not `now`, that gets
    // compared and written.
    auto normalized = validate_base_url(now);
    if (!normalized) return false;
    const service::LauncherPaths& paths = service.paths;
    auto read = read_config_text(paths.codex_home / "config.toml");
    // A read error, a file without raw text, or non-UTF-8 bytes all end here without writing.
    if (!read || !read->raw || read->not_utf8) return false;
    if (!parse_codex_status(read->text).is_vorn) return false;
    auto doc = TomlDocument::parse(read->text);
    if (!doc) return false;
    const KeyPath base_url = {"model_providers", std::string(kProviderId), "base_url"};
    // Compare-and-swap on the text: if the stored value no longer equals `was`, the file changed
    // since the status was read, so it stays untouched.
    if (toml_str_at(doc->root(), base_url) != was) return false;
    // When normalization turns the new address into the stored one, there is nothing to change.
    if (was == *normalized) return false;
    if (!service::guard_codex_home(paths)) return false;
    // Only the value span is spliced, so comments and layout around the key survive; false means
    // the key holds no plain value.
    auto replaced = doc->replace_value(base_url, toml_basic_string(*normalized));
    if (!replaced || !*replaced) return false;
    auto written = guarded_write_config(paths, *read, doc->text(), "repoint_base_url");
    return written && written->changed;
}

}  // namespace

bool repair_bridge_on_startup(service::Service& service, const BridgeStarter& start_bridge) {
    const CodexStatus status = read_codex_status(service.paths.codex_home);
    // No port means the file does not point at a local loopback bridge, so nothing is started.
    const auto port = configured_bridge_port(service.origin, status);
    if (!port || !status.base_url) return false;
    const std::string configured = *status.base_url;

    auto address = start_bridge(*port);
    if (!address) {
        service::append_log_line(service.paths.app_home, "本机转换服务启动失败 [" + address.error().code + "] " +
                                                             address.error().message);
        return false;
    }
    // Same address: the bridge took the configured port and the file already matches.
    if (*address == configured) return true;
    // A failed move still returns true, because the bridge itself is running.
    if (!repoint_base_url(service, configured, *address)) return true;

    service::append_log_line(service.paths.app_home, "本机转换服务原来的端口 " + std::to_string(*port) +
                                                         " 被占用，已改用新端口并更新 Codex 配置");
    // The stamp uses the service clock in milliseconds and is set only after a rewrite that
    // changed the file.
    service::update_launcher_state(service, [&service](service::ServiceState& state) {
        state.launcher_state.config_changed_at = static_cast<std::uint64_t>(service.clock->now_millis());
    });
    return true;
}

}  // namespace vorn::codex_config
