/*
 * Opens the service for the running application and fills the shared state that the shell and the
 * updater read. setup_app resolves the launcher paths and builds the setup config, with a platform
 * secret store except in sandbox. It then opens the service, migrates the model catalog and clears
 * old install staging. It sets the updater config, the pending update and the service only where
 * they are still empty, then runs the optional bridge repair and refresh hooks.
 */
#include "shell/setup.hpp"

#include "overrides.hpp"
#include "codex_app/location.hpp"
#include "service/log.hpp"
#include "shell/setup_rules.hpp"
#include "shell/staging.hpp"

#ifdef _WIN32
#include "windows/credential_secret_store.hpp"
namespace vorn::platform {
using win::make_secret_store;
}
#else
#include "linux/keyring_secret_store.hpp"
#endif

namespace vorn::shell {

void log_line(const SharedStates& states, std::string_view message) {
    // Before a service is set there is no application home, so the line is dropped.
    if (states.service) service::append_log_line(states.service->paths.app_home, message);
}

Result<> setup_app(Shell& shell, const AppConfig& config, SharedStates& states, const SetupHooks& hooks) {
    service::LauncherPaths paths = service::resolve_launcher_paths();
    const bool sandbox = paths.sandbox;
    app::SetupConfig setup = app::setup_config(hooks.env, paths, config.version, hooks.resource_dir,
                                               sandbox ? nullptr : platform::make_secret_store(paths));
    auto opened = service::open_service(std::move(setup.service));
    // An open failure returns before any shared state is set.
    if (!opened) return fail(opened.error());
    std::shared_ptr<service::Service> service = std::move(*opened);
    service->shop_url = setup.shop_url;

    service::migrate_model_catalog(*service);
    clean_install_staging(service->paths.app_home / "install-staging.noindex", unix_nanos_now());

    auto endpoint = update_endpoint(app::release_base_url(hooks.env, sandbox), sandbox, has_updater_key(config));
    // State that is already set is kept, so a second call never replaces objects that others
    // already hold.
    if (!states.updater) states.updater = std::make_shared<update::UpdaterConfig>(update::UpdaterConfig{endpoint, sandbox});
    if (!states.pending) states.pending = std::make_shared<update::PendingUpdate>();
    if (!states.service) states.service = service;

    // The tray is synced only when the repair hook reports that it changed something.
    if (hooks.repair_bridge && hooks.repair_bridge(*service)) shell.sync_tray();
    if (hooks.start_refresh) hooks.start_refresh(service);
    return {};
}

}  // namespace vorn::shell
