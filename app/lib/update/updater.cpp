/*
 * Implements checking for and installing a signed self-update. check_update fetches the manifest
 * from the configured endpoint, compares its version with the running one and stores a newer
 * release in PendingUpdate under its mutex. install_update copies that release out, streams the
 * package into a staging file within size limits, verifies its minisign signature, then hands it
 * to an installer hook or replaces the program file and restarts. Failures are logged in detail
 * under app_home while callers get only a short code and a fixed message. Version order follows
 * semantic-version rules with an optional leading "v".
 */
#include "update/updater.hpp"

#include "service/atomic_write.hpp"
#include "service/log.hpp"
#include "update/endpoint_rules.hpp"
#include "update/minisign.hpp"
#include "util/json.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <charconv>
#include <fstream>
#include <vector>

namespace vorn::update {

namespace fs = std::filesystem;

namespace {

struct Version {
    std::vector<std::uint64_t> core;
    std::vector<std::string> pre;  // dot-separated pre-release identifiers
};

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<Version> parse_version(std::string_view text) {
    text = utf8::trim(text);
    // E.g. " v1.2.3-rc.1+build7" gives core [1,2,3] and pre ["rc","1"]; anything after "+" is
    // dropped before any check.
    if (text.starts_with('v') || text.starts_with('V')) text.remove_prefix(1);
    if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    Version v;
    std::string_view core = text;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        std::string_view pre = text.substr(dash + 1);
        // A trailing "-" or an empty identifier, as in "1.2.3-a..b" or "1.2.3-a.", makes the text
        // no version.
        if (pre.empty()) return std::nullopt;
        std::size_t pos = 0;
        while (pos <= pre.size()) {
            auto end = pre.find('.', pos);
            if (end == std::string_view::npos) end = pre.size();
            if (end == pos) return std::nullopt;
            v.pre.emplace_back(pre.substr(pos, end - pos));
            pos = end + 1;
        }
    }
    std::size_t pos = 0;
    while (pos <= core.size()) {
        auto end = core.find('.', pos);
        if (end == std::string_view::npos) end = core.size();
        std::string_view part = core.substr(pos, end - pos);
        if (!all_digits(part)) return std::nullopt;
        std::uint64_t n = 0;
        if (std::from_chars(part.data(), part.data() + part.size(), n).ec != std::errc{}) return std::nullopt;
        v.core.push_back(n);
        pos = end + 1;
    }
    if (v.core.size() != 3) return std::nullopt;
    return v;
}

int compare_identifiers(const std::string& a, const std::string& b) {
    bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // Digit strings compare by length, then by text, which orders them numerically without
        // conversion: "2" < "10".
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

void log_failure(const UpdateEnv& env, std::string_view operation, std::string_view error) {
    // One log line: the operation name, a fixed failure word and the error detail.
    std::string line(operation);
    line += "失败 ";
    line += error;
    service::append_log_line(env.app_home, line);
}

std::string transport_text(const service::TransportError& error) {
    return error.detail.empty() ? std::string("transport error") : error.detail;
}

// The downloaded package's file in the staging folder; removed when this goes.
class StagedPackage {
public:
    explicit StagedPackage(const fs::path& app_home)
        : path_(app_home / kPackageStaging / util::path_from_utf8("vorn-update-" + service::random_hex(6) + ".part")) {}
    ~StagedPackage() {
        // Closes before removing; removal errors are ignored so the destructor never throws.
        close();
        std::error_code ec;
        fs::remove(path_, ec);
    }
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;

    bool open() {
        if (!service::ensure_dir(path_.parent_path(), 0700)) return false;
        // The name is random and fresh, so truncating cannot meet another's file.
        out_.open(path_, std::ios::binary | std::ios::trunc);
        return out_.is_open();
    }
    bool append(std::string_view bytes) {
        // After the first failed write no more bytes are written and every later call returns
        // false.
        if (!failed_) {
            out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            failed_ = !out_;
        }
        return !failed_;
    }
    // False when writing or closing failed.
    bool close() {
        // A second call finds the stream closed and just reports the recorded result; the
        // destructor relies on this.
        if (out_.is_open()) {
            out_.close();
            if (!out_) failed_ = true;
        }
        return !failed_;
    }
    bool write_failed() const { return failed_; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    std::ofstream out_;
    bool failed_ = false;
};

bool path_has_folder(const fs::path& path, std::string_view name) {
    for (const auto& part : path) {
        // Compares whole path components, so a folder named "AppTranslocationX" does not match.
        if (part == util::path_from_utf8(name)) return true;
    }
    return false;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        // Core numbers decide first; e.g. 1.10.0 > 1.9.9.
        if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
    }
    // A pre-release sorts before its release.
    if (va->pre.empty() != vb->pre.empty()) return va->pre.empty() ? 1 : -1;
    // Identifiers compare one by one; if all shared ones match, the longer list sorts later:
    // "1.0.0-a" < "1.0.0-a.1".
    for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i) {
        if (int c = compare_identifiers(va->pre[i], vb->pre[i])) return c;
    }
    if (va->pre.size() != vb->pre.size()) return va->pre.size() < vb->pre.size() ? -1 : 1;
    return 0;
}

bool ProgressThrottle::should_send(std::int64_t now_millis) {
    // The first call always sends; later ones only once kProgressIntervalMillis have passed since
    // the last one sent.
    if (last_ && now_millis - *last_ < kProgressIntervalMillis) return false;
    last_ = now_millis;
    return true;
}

Expected<std::optional<Release>, std::string> parse_manifest(std::string_view body, std::string_view current) {
    auto parsed = json::parse(body);
    if (!parsed || !parsed.parsed->is_object()) return unexpected(std::string("the manifest is not a JSON object"));
    const json::value& doc = *parsed.parsed;
    auto version = json::string_at(doc, "version");
    if (!version) return unexpected(std::string("the manifest has no version"));
    auto order = compare_versions(*version, current);
    if (!order) return unexpected("the manifest's version \"" + std::string(*version) + "\" is not a version");
    // A manifest that is not newer means no update, not an error, even if its platform entry is
    // missing.
    if (*order <= 0) return std::optional<Release>{};
    const json::value* platforms = json::find(doc, "platforms");
    const json::value* entry = platforms && platforms->is_object() ? json::find(*platforms, kPlatformKey) : nullptr;
    if (!entry || !entry->is_object()) {
        return unexpected("the manifest has no entry for " + std::string(kPlatformKey));
    }
    auto url = json::string_at(*entry, "url");
    auto signature = json::string_at(*entry, "signature");
    if (!url || !signature) return unexpected(std::string("the platform entry lacks url or signature"));
    Release release;
    std::string_view shown = utf8::trim(*version);
    // The version shown and later checked against the signature is trimmed and without a leading
    // "v".
    if (shown.starts_with('v') || shown.starts_with('V')) shown.remove_prefix(1);
    release.version = std::string(shown);
    release.current = std::string(current);
    if (auto notes = json::string_at(doc, "notes")) release.notes = std::string(*notes);
    release.url = std::string(*url);
    release.signature = std::string(*signature);
    return std::optional<Release>(std::move(release));
}

Result<std::optional<UpdateInfo>> check_update(const UpdaterSettings& settings, const UpdaterConfig& config,
                                               PendingUpdate& pending, const UpdateEnv& env) {
    // Without an endpoint updating is reported unsupported rather than failed.
    if (!config.endpoint) return fail("unsupported", kNoUpdaterMessage);

    // Parsed here only to refuse early; install_update parses the key again before verifying.
    auto key = parse_minisign_key(settings.pubkey);
    service::HttpClientOptions options;
    options.total_timeout = std::chrono::seconds(kCheckTimeoutSeconds);
    std::shared_ptr<service::HttpClient> client = key && env.make_client ? env.make_client(options) : nullptr;
    if (!key || !client) {
        log_failure(env, "准备检查更新", key ? "the HTTP client could not be created" : key.error());
        // Every check failure reaches the caller as the same "network" code and message; only the
        // log says which step failed.
        return fail("network", kCheckFailedMessage);
    }

    service::HttpRequest request;
    request.url = *config.endpoint;
    request.headers.emplace_back("Accept", "application/json");
    auto reply = client->send(request);
    if (!reply) {
        log_failure(env, "检查更新", transport_text(reply.error()));
        return fail("network", kCheckFailedMessage);
    }
    if (reply->status < 200 || reply->status > 299) {
        log_failure(env, "检查更新", "the manifest request answered with status " + std::to_string(reply->status));
        return fail("network", kCheckFailedMessage);
    }
    auto release = parse_manifest(reply->body, env.current_version);
    if (!release) {
        log_failure(env, "检查更新", release.error());
        return fail("network", kCheckFailedMessage);
    }

    // No newer release clears any earlier one, so a later install cannot use a stale entry.
    if (!*release) {
        std::lock_guard lock(pending.mutex);
        pending.release.reset();
        return std::optional<UpdateInfo>{};
    }
    // A package address failing the endpoint rule is dropped as if there were no update, with only
    // a log line.
    if (!update_endpoint_allowed((*release)->url, config.sandbox)) {
        service::append_log_line(env.app_home, kIgnoredAddressLog);
        std::lock_guard lock(pending.mutex);
        pending.release.reset();
        return std::optional<UpdateInfo>{};
    }

    Release found = std::move(**release);
    found.download_timeout_seconds = kDownloadTimeoutSeconds;
    UpdateInfo info{found.version, found.current, std::nullopt};
    // Blank notes are left out of the answer but kept on the stored release.
    if (found.notes && !utf8::is_blank(*found.notes)) info.notes = found.notes;
    {
        std::lock_guard lock(pending.mutex);
        pending.release = std::move(found);
    }
    return std::optional<UpdateInfo>(std::move(info));
}

Result<> install_update(const UpdaterSettings& settings, PendingUpdate& pending, const UpdateEnv& env) {
    std::optional<Release> release;
    {
        std::lock_guard lock(pending.mutex);
        // Copied out so the download runs without holding the mutex; a check running meanwhile may
        // replace the pending release without affecting this install.
        release = pending.release;
    }
    if (!release) return fail("not_found", kNothingPendingMessage);
    // Refused when the program path has an "AppTranslocation" component.
    if (path_has_folder(env.program_path, "AppTranslocation")) return fail("io", kTranslocatedMessage);

    // Download.
    service::HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.total_timeout = std::chrono::seconds(release->download_timeout_seconds);
    options.redirects = service::RedirectRule::download;
    auto client = env.make_client ? env.make_client(options) : nullptr;
    if (!client) {
        log_failure(env, "安装更新", "the HTTP client could not be created");
        return fail("network", kDownloadFailedMessage);
    }
    // The package goes to a file as it arrives, never whole into memory, and
    // the file goes whatever the outcome.
    StagedPackage staged(env.app_home);
    if (!staged.open()) {
        log_failure(env, "安装更新", "the package file " + util::path_to_utf8(staged.path()) + " could not be made");
        return fail("io", kInstallFailedMessage);
    }
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    std::optional<long> bad_status;
    std::optional<std::string> refused;  // why the download was stopped from this side
    ProgressThrottle throttle;
    service::HttpRequest request;
    request.url = release->url;
    auto sent = client->send_streaming(
        request,
        [&](long status, const service::HeaderList& headers) {
            // A non-2xx status stops the transfer at the headers; the status is kept for the log.
            if (status < 200 || status > 299) {
                bad_status = status;
                return false;
            }
            for (const auto& [name, value] : headers) {
                std::uint64_t n = 0;
                // Only a header named exactly in lower case is read; an unparsable value leaves
                // the size unknown.
                if (name == "content-length" &&
                    std::from_chars(value.data(), value.data() + value.size(), n).ec == std::errc{}) {
                    total = n;
                }
            }
            if (total && *total > env.max_package_bytes) {
                refused = "the package announces " + std::to_string(*total) + " bytes, more than the " +
                          std::to_string(env.max_package_bytes) + " accepted";
                return false;
            }
            return true;
        },
        [&](std::string_view chunk) {
            received += chunk.size();
            // The limit is the announced size when known, else max_package_bytes; e.g. with 1000
            // announced, chunks of 600 and 500 reach 1100 and stop the download.
            if (received > (total ? *total : env.max_package_bytes)) {
                refused = total ? "the package is longer than its announced " + std::to_string(*total) + " bytes"
                                : "the package is longer than the " + std::to_string(env.max_package_bytes) +
                                      " bytes accepted";
                return false;
            }
            // A failed write stops the transfer; close() below then reports it as an I/O failure.
            if (!staged.append(chunk)) return false;
            // When env has no clock the time passed is 0.
            if (env.emit_progress && throttle.should_send(env.steady_millis ? env.steady_millis() : 0)) {
                env.emit_progress(UpdateProgress{"downloading", received, total});
            }
            return true;
        });
    // A full disk is no network failure.
    if (!staged.close()) {
        log_failure(env, "安装更新", "the package could not be written to " + util::path_to_utf8(staged.path()));
        return fail("io", kInstallFailedMessage);
    }
    // received != total catches a body shorter than announced; reasons are chosen in the order
    // refusal, bad status, transport error, early end.
    if (!sent || bad_status || refused || (total && received != *total)) {
        std::string why = refused      ? *refused
                          : bad_status ? "the package request answered with status " + std::to_string(*bad_status)
                          : !sent      ? transport_text(sent.error())
                                       : std::string("the package ended early");
        log_failure(env, "安装更新", why);
        return fail("network", kDownloadFailedMessage);
    }
    // Sent once, unthrottled, with no byte counts.
    if (env.emit_progress) env.emit_progress(UpdateProgress{"installing", 0, std::nullopt});

    // Verify before anything is written where the program is.
    auto key = parse_minisign_key(settings.pubkey);
    auto signature = parse_minisign_signature(release->signature);
    // With require_signed_version off the expected version is the comment's own, so only a present
    // version field is required.
    Expected<void, std::string> verified =
        !key         ? Expected<void, std::string>(unexpected(key.error()))
        : !signature ? Expected<void, std::string>(unexpected(signature.error()))
                     : verify_release_file(*key, *signature, staged.path(),
                                           settings.require_signed_version ? std::string_view(release->version)
                                                                           : signed_version(signature->trusted_comment),
                                           env.max_package_bytes);
    if (!verified) {
        log_failure(env, "安装更新", verified.error());
        // Any key, signature or verification failure reaches the caller as "invalid_input".
        return fail("invalid_input", kSignatureMessage);
    }

    // An installer hook takes over from here; on success this returns at once, leaving the pending
    // release in place and restarting nothing.
    if (env.start_installer) {
        auto started = env.start_installer(*release, staged.path(), env.app_home);
        if (!started) {
            log_failure(env, "安装更新", started.error());
            return fail("io", kInstallFailedMessage);
        }
        return {};
    }

    // Replace the program file in one rename; the old one stays until then.
#ifdef _WIN32
    const bool writable = ::_waccess(env.program_path.parent_path().c_str(), 2) == 0;
#else
    // Refused early with a permission message when the program's folder is not writable.
    const bool writable = ::access(env.program_path.parent_path().c_str(), W_OK) == 0;
#endif
    if (!writable) {
        log_failure(env, "安装更新", "no permission to write " + util::path_to_utf8(env.program_path.parent_path()));
        return fail("io", kPermissionMessage);
    }
    // The new file gets mode 0755 so it stays executable.
    auto written = service::copy_file_atomic(staged.path(), env.program_path, {.mode = 0755});
    if (!written) {
        log_failure(env, "安装更新", written.error().message);
        return fail("io", kInstallFailedMessage);
    }

    {
        std::lock_guard lock(pending.mutex);
        // Cleared only after a successful replacement, so a failed install can be retried with the
        // same release.
        pending.release.reset();
    }
    service::append_log_line(env.app_home, "已更新到 " + release->version + "，重新打开");
    // Restarts from the replaced file when the front provides a restart hook.
    if (env.restart) env.restart(env.program_path);
    return {};
}

fs::path running_program_path() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    // Reads the /proc/self/exe link; an empty path when it cannot be read.
    return ec ? fs::path() : path;
}

}  // namespace vorn::update
