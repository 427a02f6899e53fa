#include "shell/setup.hpp"

#include "linux/keyring_secret_store.hpp"
#include "service/codex_app_location.hpp"
#include "service/log.hpp"
#include "shell/setup_rules.hpp"
#include "shell/staging.hpp"
#include "util/utf8.hpp"

namespace vorn::shell {

namespace {

// The package-mirror override: a trimmed "https://" link of at most 500 bytes.
std::optional<service::Mirror> parse_mirror(std::string_view link, std::string_view code) {
    std::string_view trimmed = utf8::trim(link);
    if (!trimmed.starts_with("https://") || trimmed.size() > 500) return std::nullopt;
    return service::Mirror{"网盘", std::string(trimmed), std::string(utf8::trim(code))};
}

}  // namespace

void log_line(const SharedStates& states, std::string_view message) {
    if (states.service) service::append_log_line(states.service->paths.app_home, message);
}

Result<> setup_app(Shell& shell, const AppConfig& config, SharedStates& states, const SetupHooks& hooks) {
    service::LauncherPaths paths = service::resolve_launcher_paths();
    const bool sandbox = paths.sandbox;
    SetupInputs in = resolve_setup_inputs(sandbox, hooks.env, hooks.resource_dir);

    service::ServiceConfig service_config;
    service_config.origin = in.origin;
    service_config.version = config.version;
    service_config.paths = paths;
    service_config.package_dirs = in.package_dirs;
    service_config.isolate_codex = in.isolate_codex;
    service_config.mirror = parse_mirror(in.mirror_link.value_or(""), in.mirror_code.value_or(""));
    service_config.release_base = in.release_base;
    service_config.status_url = in.status_url;
    service_config.secret_store = platform::make_secret_store(paths);
    auto opened = service::open_service(std::move(service_config));
    if (!opened) return fail(opened.error());
    std::shared_ptr<service::Service> service = std::move(*opened);
    service->shop_url = in.shop_url;

    service::migrate_model_catalog(*service);
    clean_install_staging(service->paths.app_home / "install-staging.noindex", unix_nanos_now());

    auto endpoint = update_endpoint(release_base_url(sandbox, hooks.env), sandbox, has_updater_key(config));
    if (!states.updater) states.updater = std::make_shared<update::UpdaterConfig>(update::UpdaterConfig{endpoint, sandbox});
    if (!states.pending) states.pending = std::make_shared<update::PendingUpdate>();
    if (!states.service) states.service = service;

    if (hooks.repair_bridge && hooks.repair_bridge(*service)) shell.sync_tray();
    if (hooks.start_refresh) hooks.start_refresh(service);
    return {};
}

}  // namespace vorn::shell
