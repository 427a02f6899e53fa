#pragma once
// The application's own update from signed releases: the manifest at the
// update endpoint, the newer-version rule, the download with progress, the
// signature check and, on this machine, replacing the program file and
// starting it again.
#include "service/app_error.hpp"
#include "service/http_client.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::update {

// The manifest's platform entry this build installs.
#ifdef _WIN32
inline constexpr std::string_view kPlatformKey = "windows-x86_64";
#else
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
#endif
inline constexpr int kCheckTimeoutSeconds = 20;
inline constexpr int kDownloadTimeoutSeconds = 600;
inline constexpr std::int64_t kProgressIntervalMillis = 150;
// Far above any real package: a host that sends without end is stopped here.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;
// The folder below the application home where a package waits for its check
// (cleared of day-old leftovers at start).
inline constexpr std::string_view kPackageStaging = "install-staging.noindex";

inline constexpr std::string_view kNoUpdaterMessage = "这个版本没有接入自动更新。";
inline constexpr std::string_view kCheckFailedMessage = "暂时检查不了更新，请稍后再试。";
inline constexpr std::string_view kNothingPendingMessage = "没有待安装的更新，请先检查更新。";
inline constexpr std::string_view kDownloadFailedMessage = "下载更新没有成功，请检查网络后再试。";
inline constexpr std::string_view kSignatureMessage = "更新包没有通过签名验证，没有安装。现在这个版本可以照常使用。";
inline constexpr std::string_view kPermissionMessage =
    "没有拿到替换程序的权限，更新没有装上。现在这个版本可以照常使用。";
inline constexpr std::string_view kInstallFailedMessage = "更新没有装上。现在这个版本可以照常使用，可以稍后再试。";
inline constexpr std::string_view kTranslocatedMessage =
    "请先把 Vorn 拖进“应用程序”文件夹，从那里重新打开，再来更新。";
inline constexpr std::string_view kIgnoredAddressLog = "检查更新：更新包的地址不合规矩，已忽略";

// The updater's own configuration, carried by the application configuration.
struct UpdaterSettings {
    std::string pubkey;  // base64 of the minisign public-key file; empty: no self-update
    bool require_signed_version = true;
};

// Set by the set-up step ("source").
struct UpdaterConfig {
    std::optional<std::string> endpoint;
    bool sandbox = false;
};

// A release offered by the manifest.
struct Release {
    std::string version;
    std::string current;
    std::optional<std::string> notes;  // as the manifest gives them
    std::string url;
    std::string signature;
    int download_timeout_seconds = kDownloadTimeoutSeconds;
};

// At most one release found by the last check ("pending").
struct PendingUpdate {
    std::mutex mutex;
    std::optional<Release> release;
};

struct UpdateInfo {
    std::string version;
    std::string current;
    std::optional<std::string> notes;  // none when blank
};

struct UpdateProgress {
    std::string phase;  // "downloading" | "installing"
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
};

// What the commands need from around them; every part can be replaced in tests.
struct UpdateEnv {
    std::string current_version;
    std::filesystem::path app_home;  // for the program log
    std::function<std::shared_ptr<service::HttpClient>(const service::HttpClientOptions&)> make_client;
    std::function<void(const UpdateProgress&)> emit_progress;
    std::function<std::int64_t()> steady_millis;
    std::filesystem::path program_path;
    // Starts the installed program in place of this one; does not return in
    // the real program.
    std::function<void(const std::filesystem::path&)> restart;
    // The largest package accepted, announced or received.
    std::uint64_t max_package_bytes = kMaxPackageBytes;
    // Where the package is the release's installer (Windows): starts the
    // verified installer and ends the program with exit code 0, so in the
    // real program it returns only with the text of a failure. Empty: the
    // package is the program itself, which replaces the program file and is
    // restarted.
    // It gets the verified package file, which is removed once this returns.
    std::function<Expected<void, std::string>(const Release&, const std::filesystem::path& package_file,
                                              const std::filesystem::path& app_home)>
        start_installer;
};

// What the front that runs the commands gives self-update: the updater's own
// settings and the program-dependent parts of UpdateEnv (the running version,
// the HTTP clients, the clock, the program file and its restart). The
// commands add the log folder and the progress events.
struct UpdaterFacility {
    UpdaterSettings settings;
    UpdateEnv env;
};

// Semantic-version order ("v" prefix allowed, build metadata ignored); none
// when either text is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// At most one "downloading" event per interval after the first piece.
class ProgressThrottle {
public:
    bool should_send(std::int64_t now_millis);

private:
    std::optional<std::int64_t> last_;
};

// Reads a manifest; none offered when its version is not newer than `current`.
Expected<std::optional<Release>, std::string> parse_manifest(std::string_view body, std::string_view current);

Result<std::optional<UpdateInfo>> check_update(const UpdaterSettings& settings, const UpdaterConfig& config,
                                               PendingUpdate& pending, const UpdateEnv& env);

// Downloads, verifies and installs the pending release, then restarts.
Result<> install_update(const UpdaterSettings& settings, PendingUpdate& pending, const UpdateEnv& env);

// The running program's file (/proc/self/exe).
std::filesystem::path running_program_path();

}  // namespace vorn::update
