/*
 * Builds the shared Service from a ServiceConfig and provides the helpers that read and change its
 * session and launcher state. open_service checks the origin and fills in default HTTP clients,
 * clock and platform. It also loads state.json and restores the stored login for that origin
 * before moving the configuration into place. Launcher-state changes go through
 * update_launcher_state, which takes the state file's lock before the in-memory state lock. It
 * then reloads the file, applies the change and saves only when something differs.
 */
#include "service/service.hpp"

#include "service/codex_platform.hpp"

#include "util/address_rules.hpp"
#include "util/utf8.hpp"

#include <boost/url.hpp>

namespace vorn::service {

namespace {

AppError invalid_origin() { return AppError{"invalid_input", "网站地址无效。"}; }

std::optional<unsigned> parse_port(std::string_view text) {
    // Only digits are allowed, at most five of them. "65536" fails the range check and "123456"
    // the length check, which also keeps n from overflowing; empty text is refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 65535) return std::nullopt;
    return n;
}

std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The text is trimmed before the emptiness test, so "  " and an unset value both give nullopt.
    auto trimmed = utf8::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Restores the login only for the origin the state says it belongs to; any
// failure just means nobody is logged in.
std::optional<Session> restore_session(const SecretStore& store, const LauncherState& state, const std::string& origin) {
    // The state's session_user must name this exact normalised origin; otherwise the stored entry
    // is not even read.
    if (!state.session_user || state.session_user->origin != origin) return std::nullopt;
    auto stored = store.get(session_entry_name(origin));
    if (!stored || !*stored) return std::nullopt;
    auto session = deserialize_session(**stored);
    if (!session) return std::nullopt;
    return *session;
}

}  // namespace

HttpClientOptions api_client_options() {
    HttpClientOptions o;
    o.connect_timeout = std::chrono::seconds(10);
    o.total_timeout = std::chrono::seconds(20);
    o.redirects = RedirectRule::none;
    return o;
}

HttpClientOptions download_client_options() {
    HttpClientOptions o;
    o.connect_timeout = std::chrono::seconds(15);
    o.read_timeout = std::chrono::seconds(60);
    o.redirects = RedirectRule::download;
    return o;
}

Result<std::string> normalize_origin(std::string_view text) {
    const std::string_view trimmed = utf8::trim(text);
    auto parsed = boost::urls::parse_absolute_uri(trimmed);
    if (!parsed) return fail(invalid_origin());
    const auto& url = *parsed;

    const std::string scheme = utf8::ascii_lower(url.scheme());
    const std::string host = utf8::ascii_lower(url.encoded_host());
    // A '%' in the encoded host means a percent-encoded character, which is refused rather than
    // decoded.
    if (!url.has_authority() || host.empty() || host.find('%') != std::string::npos) return fail(invalid_origin());
    const auto path = url.encoded_path();
    if (!(path.empty() || path == "/")) return fail(invalid_origin());
    if (url.has_query() || url.has_fragment()) return fail(invalid_origin());
    if (!url.encoded_user().empty() || !url.encoded_password().empty()) return fail(invalid_origin());

    if (!address::https_or_http_local(url)) return fail(invalid_origin());
    // The default port is 443 for https and 80 for any other scheme that the check above lets
    // through.
    const unsigned default_port = scheme == "https" ? 443 : 80;

    std::string origin = scheme + "://" + host;
    if (url.has_port() && !url.port().empty()) {
        auto port = parse_port(url.port());
        if (!port) return fail(invalid_origin());
        if (*port != default_port) origin += ":" + std::to_string(*port);
    }
    return origin;
}

std::vector<std::uint16_t> bridge_ports_for(bool sandbox) {
    // Sandbox mode tries only 0, so it never takes one of the fixed ports; otherwise the fixed
    // ports are tried in order and 0 comes last.
    if (sandbox) return {0};
    std::vector<std::uint16_t> ports(std::begin(kBridgePorts), std::end(kBridgePorts));
    ports.push_back(0);
    return ports;
}

Result<std::shared_ptr<Service>> open_service(ServiceConfig config) {
    auto origin = normalize_origin(config.origin);
    if (!origin) return fail(origin.error());
    // A null secret store is refused before any client is created.
    if (!config.secret_store) return fail("io", "访问系统钥匙串失败：没有可用的密钥存储。");

    auto service = std::make_shared<Service>();
    service->origin = *origin;

    service->api_client = config.api_client ? config.api_client : make_system_http_client(api_client_options());
    if (!service->api_client) return fail("network", "网络组件初始化失败。");

    service->user_agent = "VornCodexLauncher/" + config.version;

    // The state must be loaded first because restore_session checks its session_user against the
    // origin.
    LauncherState loaded = load_state(config.paths.app_home);
    std::optional<Session> session = restore_session(*config.secret_store, loaded, service->origin);

    service->download_client =
        config.download_client ? config.download_client : make_system_http_client(download_client_options());
    if (!service->download_client) return fail("network", "网络组件初始化失败。");
    service->download_user_agent = service->user_agent;

    service->bridge_ports = bridge_ports_for(config.paths.sandbox);
    // A blank status URL counts as none; unlike release_base, a non-blank one is kept untrimmed.
    service->status_url = config.status_url && !utf8::is_blank(*config.status_url) ? config.status_url : std::nullopt;
    service->release_base = non_blank_trimmed(config.release_base);

    // Every failing check has returned by this point, so the config members are moved only into a
    // Service that will be returned.
    service->paths = std::move(config.paths);
    service->version = std::move(config.version);
    service->package_dirs = std::move(config.package_dirs);
    service->isolate_codex = std::move(config.isolate_codex);
    service->mirror = std::move(config.mirror);
    service->secret_store = std::move(config.secret_store);
    service->clock = config.clock ? std::move(config.clock) : system_clock();
    service->codex_platform =
        config.codex_platform ? std::move(config.codex_platform) : codex_app::installed_codex_platform();
    // loaded and session stay locals until here; no lock is taken because the new Service is not
    // yet shared.
    service->state.launcher_state = std::move(loaded);
    service->state.session = std::move(session);
    return service;
}

Result<Session> require_session(Service& service) {
    // A copy is returned under the lock, so the caller can keep using the session after the lock
    // is released.
    auto lock = service.lock_state();
    if (!service.state.session) return fail("need_login", "请先登录。");
    return *service.state.session;
}

void clear_session(Service& service) {
    // This runs under the file lock and the state lock, so the logout is saved to state.json. The
    // result of the secret-store removal is discarded, which is why clear_session cannot fail.
    update_launcher_state(service, [&service](ServiceState& state) {
        state.session.reset();
        state.account.reset();
        state.pending_login.reset();
        state.launcher_state.session_user.reset();
        [[maybe_unused]] auto removed = service.secret_store->remove(session_entry_name(service.origin));
    });
}

FileLock lock_state_file(const Service& service) { return FileLock::acquire(state_lock_file(service.paths.app_home)); }

// The FileLock argument requires the caller to already hold state.json's lock, which the header
// orders before the state mutex.
void update_launcher_state(Service& service, const FileLock&, const std::function<void(ServiceState&)>& change) {
    auto lock = service.lock_state();
    ServiceState& state = service.state;
    // While an earlier save has failed the file is not reread, so the change is applied on top of
    // the newer in-memory copy instead of the file's.
    const std::optional<LauncherState> on_disk =
        state.launcher_state_unsaved ? std::nullopt : read_state_file(service.paths.app_home);
    if (on_disk) state.launcher_state = *on_disk;
    change(state);
    // The write is skipped when the change left the state as the file holds it. With no reread
    // (unsaved copy, or a file that read_state_file could not give), it always writes.
    if (on_disk && *on_disk == state.launcher_state) return;
    // The flag is set on a failed write and cleared by the next successful one.
    state.launcher_state_unsaved = !write_state(service.paths.app_home, state.launcher_state);
}

void update_launcher_state(Service& service, const std::function<void(ServiceState&)>& change) {
    // The lock is held for the whole update and released when held goes out of scope.
    const FileLock held = lock_state_file(service);
    update_launcher_state(service, held, change);
}

}  // namespace vorn::service
