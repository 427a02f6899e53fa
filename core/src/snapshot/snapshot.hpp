#pragma once
// The one record the window shows: account, site, Codex app and configuration,
// the connection line and the user's saved choices; and its JSON text.
#include "codex_app/detect.hpp"
#include "service/launcher_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::service {

struct Service;
struct SiteStatus;

struct SnapshotAccount {
    std::int64_t id = 0;
    std::string username;
    std::string display_name;
    std::optional<std::string> email_masked;
    std::string group;
    std::string balance_text;
    double balance = 0;
    std::uint64_t synced_at = 0;
    bool operator==(const SnapshotAccount&) const = default;
};

struct SnapshotSite {
    std::string system_name;
    std::string origin;
    std::optional<std::string> docs_url;
    bool register_enabled = false;
    bool operator==(const SnapshotSite&) const = default;
};

struct SnapshotCodex {
    bool installed = false;
    std::optional<std::string> path;
    std::optional<std::string> version;
    bool running = false;
    bool needs_restart = false;
    codex_app::AppSource source = codex_app::AppSource::none;
    bool operator==(const SnapshotCodex&) const = default;
};

struct SnapshotConfig {
    bool managed = false;
    std::optional<std::string> group;
    std::optional<std::string> model;
    std::optional<Effort> effort;
    bool chinese = false;
    std::optional<std::string> key_hint;
    std::string config_path;
    std::optional<std::uint64_t> applied_at;
    std::optional<std::string> backup_dir;
    bool other_account = false;
    bool model_unsupported = false;
    bool via_bridge = false;
    bool bridge_running = false;
    bool operator==(const SnapshotConfig&) const = default;
};

struct SnapshotLine {
    bool ok = true;
    std::optional<std::uint64_t> latency_ms;
    std::optional<std::string> message;
    bool operator==(const SnapshotLine&) const = default;
};

struct SnapshotPrefs {
    std::optional<std::string> group;
    std::optional<std::string> model;
    Effort effort = Effort::medium;
    bool chinese = true;
    bool operator==(const SnapshotPrefs&) const = default;
};

struct StateSnapshot {
    std::string version;
    std::string platform = "windows";
    bool can_install = true;
    bool sandbox = false;
    bool logged_in = false;
    std::optional<SnapshotAccount> account;
    std::optional<SnapshotSite> site;
    SnapshotCodex codex;
    SnapshotConfig config;
    SnapshotLine line;
    SnapshotPrefs prefs;
    std::optional<std::string> last_username;
    bool operator==(const StateSnapshot&) const = default;
};

// Builds the snapshot of the service's state now. Never fails.
StateSnapshot status_snapshot(Service& service);

struct QuotaText {
    std::string text;
    double amount = 0;
};
// A quota in the site's money: "$2.50", "¥17.50", "1250000", "¤5.00".
QuotaText format_quota(const SiteStatus& site, std::int64_t quota);

// "ab•••@example.com" for "abc@example.com"; none without a usable "@".
std::optional<std::string> mask_email(std::string_view email);

// Compact JSON with camelCase members in their fixed order; absent values as null.
void serialize_state_snapshot(const StateSnapshot& snapshot, std::string& out);
std::string state_snapshot_json(const StateSnapshot& snapshot);

}  // namespace vorn::service
