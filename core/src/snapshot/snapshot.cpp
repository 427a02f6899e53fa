/*
 * Assembles a StateSnapshot of the launcher and writes it out as JSON by hand. status_snapshot
 * detects the app before taking the state lock. Then, under the lock, it reads the tool
 * configuration and copies the account, site, app, configuration, line and preference parts out of
 * ServiceState. The serialisers write every member in a fixed order with camelCase keys and absent
 * values as null. format_quota and mask_email turn raw account values into display text.
 */
#include "snapshot/snapshot.hpp"

#include "codex_config/status.hpp"
#include "models/models.hpp"
#include "codex_app/location.hpp"
#include "service/service.hpp"
#include "service/site_status.hpp"
#include "util/json.hpp"
#include "util/number_text.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

#include <cmath>

namespace vorn::service {
namespace {

// Every money amount is shown with exactly two digits after the point.
std::string two_decimals(double amount) { return util::fixed_decimals(amount, 2); }

SnapshotCodex codex_part(const codex_app::CodexAppInfo& app, const LauncherState& state) {
    SnapshotCodex codex;
    codex.installed = app.installed;
    if (app.installed && app.folder) codex.path = util::path_to_utf8(*app.folder);
    codex.version = app.version;
    codex.running = app.running;
    codex.source = app.source;
    // Codex has been running since before the last change of its configuration.
    codex.needs_restart = app.running_since && state.config_changed_at && *app.running_since < *state.config_changed_at;
    return codex;
}

std::optional<SnapshotAccount> account_part(const ServiceState& state) {
    // Both a session and a fetched account are needed; an account kept without a session is not
    // shown.
    if (!state.session || !state.account) return std::nullopt;
    const UserSelf& user = state.account->user;
    SnapshotAccount account;
    account.id = user.id;
    account.username = user.username;
    account.display_name = user.display_name;
    account.email_masked = mask_email(user.email);
    account.group = user.group;
    // Without site settings the quota cannot be converted, so balance and balanceText stay null.
    if (state.site_status.status) {
        auto money = format_quota(*state.site_status.status, user.quota);
        account.balance_text = std::move(money.text);
        account.balance = money.amount;
    }
    // A negative fetched_at is clamped to 0 before the unsigned cast.
    account.synced_at = static_cast<std::uint64_t>(std::max<std::int64_t>(0, state.account->fetched_at));
    return account;
}

std::optional<SnapshotSite> site_part(const ServiceState& state, const std::string& origin) {
    if (!state.site_status.status) return std::nullopt;
    const SiteStatus& status = *state.site_status.status;
    SnapshotSite site;
    // An empty system name is replaced by the built-in name.
    site.system_name = status.system_name.empty() ? "Vorn API" : status.system_name;
    site.origin = origin;
    // Only an https docs link is passed on; any other link leaves docsUrl null.
    if (status.docs_link.starts_with("https://")) site.docs_url = status.docs_link;
    site.register_enabled = status.register_enabled;
    return site;
}

SnapshotConfig config_part(Service& service, const ServiceState& state, const codex_config::CodexStatus& s) {
    SnapshotConfig config;
    const auto& applied = state.launcher_state.applied;
    // The applied record describes the current file only when the file is managed, the origin is
    // this service's and the file's model equals the recorded one.
    const bool matches = applied && s.is_vorn && applied->origin == service.origin && s.model &&
                         *s.model == applied->model;
    config.managed = s.is_vorn;
    if (matches) {
        config.group = applied->group;
        config.applied_at = applied->applied_at;
        config.backup_dir = applied->backup_dir;
    }
    // Model and effort are shown only for a managed configuration.
    if (s.is_vorn) {
        config.model = s.model;
        config.effort = s.effort;
    }
    config.chinese = s.chinese;
    config.key_hint = s.key_hint;
    config.config_path = util::path_to_utf8(service.paths.codex_home / "config.toml");
    // True when the matching applied configuration was recorded for a different user than the one
    // logged in.
    config.other_account = matches && state.session && applied->user_id != state.session->user_id;
    config.via_bridge = codex_config::configured_bridge_port(service.origin, s).has_value();
    // Flags a model for which both is_chat_model and is_claude_model hold, set in a managed
    // configuration that does not go through the bridge.
    config.model_unsupported = s.is_vorn && !config.via_bridge && s.model && models::is_chat_model(*s.model) &&
                               models::is_claude_model(*s.model);
    // A bridge port of 0 means the bridge is not listening.
    config.bridge_running = service.bridge.port.load() != 0;
    return config;
}

SnapshotPrefs prefs_part(const ServiceState& state, const std::string& origin) {
    // Preferences are kept per origin and user; with no session or no saved entry, every field
    // keeps its default.
    if (!state.session) return {};
    const auto& prefs = state.launcher_state.prefs;
    auto it = prefs.find(prefs_key(origin, state.session->user_id));
    if (it == prefs.end()) return {};
    return SnapshotPrefs{it->second.group, it->second.model, it->second.effort, it->second.chinese};
}

// JSON writers: every member is written, absent values as null.
void put_key(std::string& out, std::string_view key) {
    json::append_quoted(out, key);
    out += ':';
}
void put(std::string& out, const std::string& text) { json::append_quoted(out, text); }
void put(std::string& out, bool value) { out += value ? "true" : "false"; }
void put(std::string& out, std::int64_t value) { out += std::to_string(value); }
void put(std::string& out, std::uint64_t value) { out += std::to_string(value); }
void put(std::string& out, double value) { json::append_double(out, value); }
void put(std::string& out, Effort effort) { json::append_quoted(out, effort_name(effort)); }
template <class T>
void put(std::string& out, const std::optional<T>& value) {
    if (value) {
        put(out, *value);
    } else {
        out += "null";
    }
}
template <class T>
void member(std::string& out, std::string_view key, const T& value, bool last = false) {
    put_key(out, key);
    put(out, value);
    if (!last) out += ',';
}

void serialize_account(std::string& out, const SnapshotAccount& a) {
    out += '{';
    member(out, "id", a.id);
    member(out, "username", a.username);
    member(out, "displayName", a.display_name);
    member(out, "emailMasked", a.email_masked);
    member(out, "group", a.group);
    member(out, "balanceText", a.balance_text);
    member(out, "balance", a.balance);
    member(out, "syncedAt", a.synced_at, true);
    out += '}';
}

void serialize_site(std::string& out, const SnapshotSite& s) {
    out += '{';
    member(out, "systemName", s.system_name);
    member(out, "origin", s.origin);
    member(out, "docsUrl", s.docs_url);
    member(out, "registerEnabled", s.register_enabled, true);
    out += '}';
}

void serialize_codex(std::string& out, const SnapshotCodex& c) {
    out += '{';
    member(out, "installed", c.installed);
    member(out, "path", c.path);
    member(out, "version", c.version);
    member(out, "running", c.running);
    member(out, "needsRestart", c.needs_restart);
    put_key(out, "source");
    // Only none becomes null; the other two sources are written as the strings "custom" and
    // "auto".
    switch (c.source) {
        case codex_app::AppSource::custom: out += "\"custom\""; break;
        case codex_app::AppSource::auto_detected: out += "\"auto\""; break;
        case codex_app::AppSource::none: out += "null"; break;
    }
    out += '}';
}

void serialize_config(std::string& out, const SnapshotConfig& c) {
    out += '{';
    member(out, "managed", c.managed);
    member(out, "group", c.group);
    member(out, "model", c.model);
    member(out, "effort", c.effort);
    member(out, "chinese", c.chinese);
    member(out, "keyHint", c.key_hint);
    member(out, "configPath", c.config_path);
    member(out, "appliedAt", c.applied_at);
    member(out, "backupDir", c.backup_dir);
    member(out, "otherAccount", c.other_account);
    member(out, "modelUnsupported", c.model_unsupported);
    member(out, "viaBridge", c.via_bridge);
    member(out, "bridgeRunning", c.bridge_running, true);
    out += '}';
}

void serialize_line(std::string& out, const SnapshotLine& l) {
    out += '{';
    member(out, "ok", l.ok);
    member(out, "latencyMs", l.latency_ms);
    member(out, "message", l.message, true);
    out += '}';
}

void serialize_prefs(std::string& out, const SnapshotPrefs& p) {
    out += '{';
    member(out, "group", p.group);
    member(out, "model", p.model);
    member(out, "effort", p.effort);
    member(out, "chinese", p.chinese, true);
    out += '}';
}

}  // namespace

QuotaText format_quota(const SiteStatus& site, std::int64_t quota) {
    // A zero or negative quota_per_unit falls back to 500000. For example, quota 1250000 at 500000
    // per unit is 2.5 units, shown as "$2.50" by default.
    const double per_unit = site.quota_per_unit > 0 ? site.quota_per_unit : 500000.0;
    const double units = static_cast<double>(quota) / per_unit;
    const std::string& type = site.quota_display_type;
    if (type == "CNY") {
        // With usd_exchange_rate 7.2, 2.5 units give amount 18 and the text "¥18.00".
        const double amount = units * site.usd_exchange_rate;
        return {"¥" + two_decimals(amount), amount};
    }
    // TOKENS shows the raw quota with no conversion, and amount equals it.
    if (type == "TOKENS") return {std::to_string(quota), static_cast<double>(quota)};
    if (type == "CUSTOM") {
        const double amount = units * site.custom_currency_exchange_rate;
        // An empty custom symbol becomes the generic currency sign.
        const std::string symbol = site.custom_currency_symbol.empty() ? "¤" : site.custom_currency_symbol;
        return {symbol + two_decimals(amount), amount};
    }
    // Any other display type, USD included, shows plain units with a dollar sign.
    return {"$" + two_decimals(units), units};
}

std::optional<std::string> mask_email(std::string_view email) {
    const std::size_t at = email.find('@');
    // Text with no '@', nothing before it, or nothing after it gives no mask.
    if (at == std::string_view::npos || at == 0 || at + 1 == email.size()) return std::nullopt;
    std::string masked(utf8::take_chars(email.substr(0, at), 2));
    masked += "•••@";
    masked += email.substr(at + 1);
    return masked;
}

StateSnapshot status_snapshot(Service& service) {
    // The app is detected before the state lock is taken, so that work stays outside the locked
    // section.
    const auto app = detect_codex_app(service);
    auto lock = service.lock_state();
    const ServiceState& state = service.state;
    const auto status = codex_config::read_codex_status(service.paths.codex_home);

    StateSnapshot snapshot;
    snapshot.version = service.version;
    snapshot.sandbox = service.paths.sandbox;
    snapshot.logged_in = state.session.has_value();
    snapshot.account = account_part(state);
    snapshot.site = site_part(state, service.origin);
    snapshot.codex = codex_part(app, state.launcher_state);
    snapshot.config = config_part(service, state, status);
    const LineState& line = state.site_status.line;
    snapshot.line = SnapshotLine{line.ok, line.latency_ms, line.message};
    snapshot.prefs = prefs_part(state, service.origin);
    const auto& user = state.launcher_state.session_user;
    // lastUsername is offered only when nobody is logged in and the remembered user belongs to
    // this origin.
    if (!state.session && user && user->origin == service.origin) snapshot.last_username = user->username;
    return snapshot;
}

void serialize_state_snapshot(const StateSnapshot& s, std::string& out) {
    out += '{';
    member(out, "version", s.version);
    // status_snapshot sets neither platform nor canInstall; both are written exactly as the
    // snapshot holds them.
    member(out, "platform", s.platform);
    member(out, "canInstall", s.can_install);
    member(out, "sandbox", s.sandbox);
    member(out, "loggedIn", s.logged_in);
    put_key(out, "account");
    // Nested objects are written by their own serialisers, or as null when absent, and the
    // separating comma is added by hand.
    if (s.account) serialize_account(out, *s.account); else out += "null";
    out += ',';
    put_key(out, "site");
    if (s.site) serialize_site(out, *s.site); else out += "null";
    out += ',';
    put_key(out, "codex");
    serialize_codex(out, s.codex);
    out += ',';
    put_key(out, "config");
    serialize_config(out, s.config);
    out += ',';
    put_key(out, "line");
    serialize_line(out, s.line);
    out += ',';
    put_key(out, "prefs");
    serialize_prefs(out, s.prefs);
    out += ',';
    member(out, "lastUsername", s.last_username, true);
    out += '}';
}

std::string state_snapshot_json(const StateSnapshot& snapshot) {
    std::string out;
    serialize_state_snapshot(snapshot, out);
    return out;
}

}  // namespace vorn::service
