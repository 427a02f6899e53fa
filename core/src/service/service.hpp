#pragma once
// The one service object shared by every command, the refresh loop and the
// local bridge: fixed configuration, HTTP clients, the secret store, the
// bridge's state and the mutable state behind one lock.
#include "service/app_error.hpp"
#include "service/bridge_state.hpp"
#include "service/cached_account.hpp"
#include "service/file_lock.hpp"
#include "service/http_client.hpp"
#include "service/launcher_state.hpp"
#include "service/paths.hpp"
#include "service/secret_store.hpp"
#include "service/site_status_cache.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::codex_app {
// The Codex app's platform facilities sit in the integration layer; the
// service only carries them.
class CodexPlatform;
}  // namespace vorn::codex_app

namespace vorn::service {

// The web service's address outside sandbox mode.
inline constexpr std::string_view kBuiltInOrigin = "https://api.vorn.ai";

inline constexpr std::uint16_t kBridgePorts[] = {17861, 17862, 17863, 17864, 17865};

// A folder searched for offline Codex packages; `from_env` marks the one named
// by VORN_CODEX_PACKAGE_DIR.
struct PackageDir {
    std::filesystem::path folder;
    bool from_env = false;
    bool operator==(const PackageDir&) const = default;
};

// The cloud-drive copy of the offline package.
struct Mirror {
    std::string label;
    std::string url;
    std::string code;
    bool operator==(const Mirror&) const = default;
};

// A fetched JSON document with the time it was fetched: wall time for what
// the window shows, monotonic time for cache ages.
struct CachedJson {
    json::value value;
    std::int64_t fetched_at = 0;      // Unix milliseconds
    std::int64_t fetched_steady = 0;  // Clock::steady_millis
};

// Only ever touched with Service::state_mutex held.
struct ServiceState {
    LauncherState launcher_state;
    std::optional<Session> session;
    std::optional<std::string> pending_login;  // session cookie waiting for its two-factor code
    std::optional<CachedAccount> account;
    SiteStatusCache site_status;
    std::optional<CachedJson> service_status;
    std::optional<std::int64_t> status_attempt_at;  // steady millis of the last status read; never cleared
    std::optional<CachedJson> shop;
    std::optional<CachedJson> release_manifest;
    std::optional<std::int64_t> release_last_attempt;  // steady millis
    // The last save of launcher_state failed: until one succeeds this copy is
    // newer than state.json and is not replaced by what the file holds.
    bool launcher_state_unsaved = false;
};

struct ServiceConfig {
    std::string origin;
    std::string version;
    LauncherPaths paths;
    std::vector<PackageDir> package_dirs;
    std::optional<std::vector<std::filesystem::path>> isolate_codex;
    std::optional<Mirror> mirror;
    std::optional<std::string> release_base;
    std::optional<std::string> status_url;
    std::shared_ptr<SecretStore> secret_store;
    std::shared_ptr<Clock> clock;  // the system clock when null
    // Packages, processes and windows of the Codex app; the installed platform when null.
    std::shared_ptr<const codex_app::CodexPlatform> codex_platform;
    // Replace the HTTP clients (tests); the libcurl clients when null.
    std::shared_ptr<HttpClient> api_client;
    std::shared_ptr<HttpClient> download_client;
};

struct Service {
    std::string origin;      // normalised: scheme://host[:port], no trailing slash
    std::string user_agent;  // "VornCodexLauncher/" + version
    std::shared_ptr<HttpClient> api_client;
    std::shared_ptr<HttpClient> download_client;
    std::string download_user_agent;
    LauncherPaths paths;
    std::string version;
    std::vector<PackageDir> package_dirs;
    std::optional<std::vector<std::filesystem::path>> isolate_codex;
    std::optional<Mirror> mirror;
    std::optional<std::string> release_base;
    std::optional<std::string> status_url;
    std::optional<std::string> shop_url;  // filled by the set-up step right after open_service
    std::shared_ptr<SecretStore> secret_store;
    std::vector<std::uint16_t> bridge_ports;
    BridgeState bridge;
    std::shared_ptr<Clock> clock;
    // One package download at a time, cancellable from another command.
    std::atomic<bool> download_in_progress{false};
    std::atomic<bool> download_cancel{false};
    std::shared_ptr<const codex_app::CodexPlatform> codex_platform;

    // Held only for short copy-and-update sections (which may save state.json
    // or delete the stored session), never across a network request or wait.
    std::mutex state_mutex;
    ServiceState state;

    std::unique_lock<std::mutex> lock_state() { return std::unique_lock(state_mutex); }
};

// The lock of state.json shared by every process using this home. It is
// always taken before Service::state_mutex, never while holding it.
FileLock lock_state_file(const Service& service);

// Changes the launcher state so that no process sharing this home loses
// another's change: under state.json's lock and then the service's state lock,
// this process's copy is brought in step with the file, `change` runs on the
// whole service state, and the launcher state is saved when the file does not
// already hold it. The second form is for a caller that holds the file lock
// across a write of its own that the state records (Codex's or Claude Code's
// configuration), so the file and the record cannot disagree.
void update_launcher_state(Service& service, const std::function<void(ServiceState&)>& change);
void update_launcher_state(Service& service, const FileLock& held, const std::function<void(ServiceState&)>& change);

// The web service's JSON API: connect 10 s, whole request 20 s, no redirects.
HttpClientOptions api_client_options();
// Downloads: connect 15 s, each wait for data 60 s, the download redirect rule.
HttpClientOptions download_client_options();

// Checks and normalises a service origin: https, or http on 127.0.0.1 /
// localhost; a host; nothing after the root; no query, fragment or user.
// "invalid_input" / "网站地址无效。" otherwise.
Result<std::string> normalize_origin(std::string_view text);

// The ports the bridge tries in order; 0 means any free port.
std::vector<std::uint16_t> bridge_ports_for(bool sandbox);

Result<std::shared_ptr<Service>> open_service(ServiceConfig config);

// A copy of the current session, or "need_login" / "请先登录。".
Result<Session> require_session(Service& service);

// Logs out in memory, in the secret store and in state.json. Never fails.
void clear_session(Service& service);

}  // namespace vorn::service
