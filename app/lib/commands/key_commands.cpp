// The API key commands: the key list as display rows, create and update from
// the key form, switching a key on or off, deletion, reveal, the models a key
// can be limited to and the site's currency.
#include "command_support.hpp"

#include "codex_config/config_text.hpp"
#include "codex_config/status.hpp"
#include "market/currency.hpp"
#include "models/model_list.hpp"
#include "models/models.hpp"
#include "provision/client_key.hpp"
#include "vorn_api/client_token.hpp"
#include "vorn_api/account.hpp"
#include "vorn_api/site_status.hpp"
#include "snapshot/snapshot.hpp"
#include "util/utf8.hpp"
#include "vorn_api/account_data.hpp"
#include "vorn_api/api_key_input.hpp"
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"
#include "vorn_api/tokens.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace vorn::app {

namespace {

// Upper bound on count in create_keys. The refusal message there also says 20, so the two must
// change together.
constexpr std::size_t kMaxKeysPerCreate = 20;
// Byte budget for the base name before the "-" and the six-character suffix. A suffixed name is
// therefore at most 43 + 1 + 6 = 50 bytes.
constexpr std::size_t kSuffixBaseBytes = 43;
// 36 characters, so the suffix distribution draws indexes 0 to 35.
constexpr std::string_view kSuffixAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
// Largest gap between the displayed remaining amount and the submitted amount that update_key
// still treats as an untouched amount.
constexpr double kKeepQuotaTolerance = 0.005;
// Returned by update_key when the id is not in a fresh listing.
constexpr std::string_view kKeyGone = "该密钥已不存在，请刷新后重试。";

// ---- the key list ----------------------------------------------------------

std::string status_word(const api::Token& t, std::int64_t now) {
    // The explicit codes 2, 3 and 4 win. Otherwise expiry and quota are derived. An expired_time
    // of -1 never expires, and an expired_time equal to now already counts as expired (1000 <=
    // 1000). A limited key with remain_quota 0 is exhausted whatever its status code.
    if (t.status == 2) return "disabled";
    if (t.status == 3) return "expired";
    if (t.status == 4) return "exhausted";
    if (t.expired_time != -1 && t.expired_time <= now) return "expired";
    if (!t.unlimited_quota && t.remain_quota <= 0) return "exhausted";
    return "enabled";
}

// Builds prefix + visible start + "…" + visible end from a masked key. For example "abcd****wxyz"
// has first = 4 and last = 7, giving the prefix + "abcd…wxyz". An empty key gives the prefix +
// "…".
std::string key_hint(std::string_view key) {
    std::string hint(api::kApiKeyPrefix);
    if (key.empty()) return hint + "…";
    auto first = key.find('*');
    auto last = key.rfind('*');
    hint += key.substr(0, first);
    hint += "…";
    if (last != std::string_view::npos) hint += key.substr(last + 1);
    else hint += key;
    return hint;
}

// The listed key shows only its ends; it is the configured one when both
// visible ends are long enough to tell and match.
bool key_in_use(std::string_view listed, const std::optional<std::string>& configured) {
    if (!configured) return false;
    std::string_view c = *configured;
    // The prefix is stripped only when the configured key starts with it, so the configured key
    // compares against the listed key's bare characters. No configured key means no row is in use.
    if (c.size() >= 3 && c.starts_with(api::kApiKeyPrefix)) c.remove_prefix(api::kApiKeyPrefix.size());
    auto first = listed.find('*');
    if (first == std::string_view::npos) return false;
    auto last = listed.rfind('*');
    std::string_view p = listed.substr(0, first);
    std::string_view s = listed.substr(last + 1);
    // Both visible ends need at least 4 characters, and the configured key must be at least as
    // long as both together. So "ab**yz" never matches. "abcd****wxyz" matches a configured prefix
    // + "abcdEFGHwxyz", because 12 >= 8 and both ends agree.
    if (p.size() < 4 || s.size() < 4 || c.size() < p.size() + s.size()) return false;
    return c.starts_with(p) && c.ends_with(s);
}

json::array model_limit_list(const api::Token& t) {
    json::array out;
    if (!t.model_limits_enabled) return out;
    // Splits the comma-separated limits, trims each piece and drops empty ones: " a, ,b" gives
    // ["a", "b"]. When find returns npos, substr(0, npos) takes the rest as the final piece before
    // the loop breaks. A key with limits switched off gives an empty array.
    std::string_view rest = t.model_limits;
    while (true) {
        auto comma = rest.find(',');
        auto piece = utf8::trim(rest.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

json::object key_row(const api::Token& t, const service::SiteStatus& site, std::int64_t now,
                     const std::optional<std::string>& configured) {
    // A negative quota is clamped to 0 before formatting. Both the remaining text and the amount
    // come from this one formatted value.
    const auto remaining = service::format_quota(site, std::max<std::int64_t>(t.remain_quota, 0));
    json::object o;
    o["id"] = t.id;
    // The display name is cut to 60 characters.
    o["name"] = utf8::take_chars(t.name, 60);
    o["group"] = t.group;
    o["hint"] = key_hint(t.key);
    o["status"] = status_word(t, now);
    o["unlimited"] = t.unlimited_quota;
    // An unlimited key shows empty remaining text and amount 0.0, whatever its stored
    // remain_quota.
    o["remaining"] = t.unlimited_quota ? std::string() : remaining.text;
    o["used"] = service::format_quota(site, std::max<std::int64_t>(t.used_quota, 0)).text;
    o["createdAt"] = t.created_time;
    // 0 unless the access time is later than creation, so a key touched only at creation reads as
    // never used.
    o["lastUsedAt"] = t.accessed_time > t.created_time ? t.accessed_time : 0;
    // An expired_time of -1 becomes null, the no-expiry value for the page.
    o["expiresAt"] = t.expired_time == -1 ? json::value(nullptr) : json::value(t.expired_time);
    o["own"] = provision::is_client_token_name(t.name, t.group);
    o["inUse"] = key_in_use(t.key, configured);
    o["restricted"] = provision::token_is_restricted(t);
    o["amount"] = t.unlimited_quota ? 0.0 : remaining.amount;
    o["modelLimits"] = model_limit_list(t);
    o["allowIps"] = utf8::trim(t.allow_ips);
    o["crossGroupRetry"] = t.cross_group_retry;
    return o;
}

std::optional<std::string> configured_key(const service::Service& svc) {
    auto text = codex_config::read_config_text(svc.paths.codex_home / "config.toml");
    // There is no configured key when the file cannot be read, has no raw content or is not UTF-8.
    // In those cases no row is marked inUse.
    if (!text || !text->raw || text->not_utf8) return std::nullopt;
    return codex_config::configured_bearer_token(text->text);
}

net::awaitable<CommandResult> api_keys(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        auto& svc = ctx.svc();
        auto session = service::require_session(svc);
        if (!session) return fail(session.error());
        auto tokens = clear_session_if_unauthorized(svc, api::list_tokens(svc, *session));
        if (!tokens) return fail(tokens.error());
        auto site = service::load_site_status(svc);
        auto configured = configured_key(svc);
        // Milliseconds become whole seconds, the unit status_word compares expired_time against.
        const std::int64_t now = svc.clock->now_millis() / 1000;
        json::array rows;
        for (const auto& t : *tokens) rows.push_back(key_row(t, site, now, configured));
        return json::value(std::move(rows));
    });
}

// ---- create and update -------------------------------------------------------

struct KeyForm {
    // count is empty when the form omitted it or gave null; create_keys then makes one key.
    // update_key never reads it.
    api::ApiKeyInput input;
    std::optional<std::int64_t> count;
};

KeyForm decode_key_form(const Args& args) {
    const json::value& v = args.record("input");
    if (!v.is_object()) args.refuse("input", "expected an object");
    // The parse kept only the last of a member given twice: which one was meant is unknown.
    for (std::string_view member : {"name", "group", "expiresAt", "unlimited", "amount", "modelLimits", "allowIps",
                                    "crossGroupRetry", "count"}) {
        if (args.repeated("/input/" + std::string(member)))
            args.refuse("input", "`" + std::string(member) + "` is given twice");
    }
    const auto& o = v.as_object();
    KeyForm form;
    auto& in = form.input;
    // Writes the member into out only when it is present. An absent optional member keeps its
    // default, an absent required one is refused, and a present non-string is refused.
    auto text_member = [&](std::string_view key, bool required, std::string& out) {
        const json::value* m = json::find(o, key);
        if (!m) {
            if (required) args.refuse("input", "missing `" + std::string(key) + "`");
            return;
        }
        if (!m->is_string()) args.refuse("input", "`" + std::string(key) + "` must be a string");
        out = std::string(m->as_string());
    };
    text_member("name", true, in.name);
    text_member("group", true, in.group);
    text_member("allowIps", false, in.allow_ips);
    // A missing or null expiresAt leaves in.expires_at untouched. A fractional number, string or
    // other type is refused.
    if (const auto* m = json::find(o, "expiresAt"); m && !m->is_null()) {
        if (m->is_int64()) in.expires_at = m->as_int64();
        else args.refuse("input", "`expiresAt` must be a whole number or null");
    }
    const json::value* unlimited = json::find(o, "unlimited");
    // unlimited is the one non-text member that must always be present.
    if (!unlimited || !unlimited->is_bool()) args.refuse("input", "`unlimited` must be a boolean");
    in.unlimited = unlimited->as_bool();
    if (const auto* m = json::find(o, "amount")) {
        // Any value number_as_double cannot read as a double is refused. A missing amount keeps
        // the input's default.
        auto amount = json::number_as_double(*m);
        if (!amount) args.refuse("input", "`amount` must be a number");
        in.amount = *amount;
    }
    if (const auto* m = json::find(o, "modelLimits")) {
        if (!m->is_array()) args.refuse("input", "`modelLimits` must be an array of strings");
        for (const auto& item : m->as_array()) {
            if (!item.is_string()) args.refuse("input", "`modelLimits` must be an array of strings");
            in.model_limits.emplace_back(item.as_string());
        }
    }
    if (const auto* m = json::find(o, "crossGroupRetry")) {
        if (!m->is_bool()) args.refuse("input", "`crossGroupRetry` must be a boolean");
        in.cross_group_retry = m->as_bool();
    }
    if (const auto* m = json::find(o, "count"); m && !m->is_null()) {
        // count may arrive as int64 or uint64 and must fit in 32 unsigned bits. So 4294967295
        // passes, while -1 and 4294967296 are refused. 0 and anything above 20 pass here and are
        // refused later in create_keys.
        const bool in_range = (m->is_int64() && m->as_int64() >= 0 && m->as_int64() <= 4294967295LL) ||
                              (m->is_uint64() && m->as_uint64() <= 4294967295ULL);
        if (!in_range) args.refuse("input", "`count` must be a whole number from 0 to 4294967295 or null");
        form.count = m->is_int64() ? m->as_int64() : static_cast<std::int64_t>(m->as_uint64());
    }
    return form;
}

// The base name cut to whole characters within 43 bytes, "-" and six random characters.
std::string suffixed_name(std::string_view base) {
    // thread_local, so each thread seeds its own generator once from random_device and concurrent
    // creates share no generator state.
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kSuffixAlphabet.size() - 1);
    // For example, base "ci" gives "ci-" plus six alphabet characters, 9 bytes in all.
    std::string name(utf8::take_bytes(base, kSuffixBaseBytes));
    name += '-';
    for (int i = 0; i < 6; ++i) name += kSuffixAlphabet[pick(random)];
    return name;
}

// One signed-in request whose reply data is not needed.
Result<> send_signed(service::Service& svc, const service::Session& session, std::string_view method,
                     std::string_view path, const std::optional<json::value>& body) {
    // A failure building the request is wrapped as Result<> and passed through
    // clear_session_if_unauthorized, the same path a failed reply takes.
    auto request = api::build_authed_request(svc, method, path, session);
    if (!request) return clear_session_if_unauthorized(svc, Result<>(fail(request.error())));
    // The body is optional: delete_key passes none.
    if (body) api::set_json_body(*request, *body);
    auto reply = clear_session_if_unauthorized(svc, api::send_api_request(*svc.api_client, *request));
    if (!reply) return fail(reply.error());
    return {};
}

Result<std::int64_t> create_keys(service::Service& svc, const KeyForm& form) {
    auto session = service::require_session(svc);
    if (!session) return fail(session.error());
    auto valid = api::validate_api_key_input(svc, *session, form.input, nullptr);
    if (!valid) return fail(valid.error());
    // An omitted count means one key, while an explicit 0 is refused by the range check below.
    const std::int64_t count = form.count.value_or(1);
    if (count < 1 || count > static_cast<std::int64_t>(kMaxKeysPerCreate)) {
        return fail("invalid_input", "一次最多创建 20 个。");
    }
    std::int64_t created = 0;
    for (std::int64_t n = 1; n <= count; ++n) {
        api::ValidatedKeyInput wanted = *valid;
        // The first key keeps the exact name, and keys 2 to count get a random suffix. For example
        // count 3 with name "ci" sends "ci", then "ci-" plus six characters twice.
        if (n >= 2) wanted.name = suffixed_name(valid->name);
        auto sent = send_signed(svc, *session, "POST", "/api/token/", json::value(api::build_token_body(wanted)));
        if (!sent) {
            // Keys already created are not undone. A later failure keeps the error code but states
            // how many keys were made, for example "已创建 2 个" when the third request fails.
            if (created == 0) return fail(sent.error());
            return fail(sent.error().code,
                        "已创建 " + std::to_string(created) + " 个，其余未创建：" + sent.error().message);
        }
        ++created;
    }
    return created;
}

net::awaitable<CommandResult> api_key_create(const CommandContext& ctx, const Args& args) {
    KeyForm form = decode_key_form(args);
    // The form is decoded before blocking, so argument refusals happen in the command itself and
    // the lambda owns the decoded copy.
    return blocking(ctx, [ctx, form = std::move(form)]() -> CommandResult {
        auto created = log_on_error(ctx.svc(), "新建密钥", create_keys(ctx.svc(), form));
        if (!created) return fail(created.error());
        return json::value(*created);
    });
}

Result<> update_key(service::Service& svc, std::int64_t id, const api::ApiKeyInput& input) {
    auto session = service::require_session(svc);
    if (!session) return fail(session.error());
    auto tokens = clear_session_if_unauthorized(svc, api::list_tokens(svc, *session));
    if (!tokens) return fail(tokens.error());
    // A fresh listing supplies the key's current values for validation. An id missing from it
    // gives not_found with kKeyGone.
    auto found = std::find_if(tokens->begin(), tokens->end(), [id](const api::Token& t) { return t.id == id; });
    if (found == tokens->end()) return fail("not_found", kKeyGone);
    const api::Token& current = *found;
    auto valid = api::validate_api_key_input(svc, *session, input, &current);
    if (!valid) return fail(valid.error());
    api::ValidatedKeyInput wanted = *valid;
    // This applies only when both the form and the current key are limited. If the current quota
    // displays as 2.47 and the form sends 2.47, the gap is 0 < 0.005, so the exact remain_quota is
    // sent. A form value of 2.48 differs by 0.01, and the validated value stays.
    if (!wanted.unlimited && !current.unlimited_quota) {
        // A form saved without touching its amount must not move the quota by rounding.
        const std::int64_t kept = std::max<std::int64_t>(current.remain_quota, 0);
        const double shown = service::format_quota(service::load_site_status(svc), kept).amount;
        if (std::fabs(shown - input.amount) < kKeepQuotaTolerance) wanted.remain_quota = kept;
    }
    json::object body = api::build_token_body(wanted);
    // For updates the id travels in the body, not the path, on the same endpoint create uses with
    // POST.
    body["id"] = id;
    return send_signed(svc, *session, "PUT", "/api/token/", json::value(std::move(body)));
}

net::awaitable<CommandResult> api_key_update(const CommandContext& ctx, const Args& args) {
    std::int64_t id = args.integer("id");
    KeyForm form = decode_key_form(args);
    // Only the input is captured; a count in the form is ignored by updates.
    return blocking(ctx, [ctx, id, input = std::move(form.input)]() -> CommandResult {
        auto done = log_on_error(ctx.svc(), "修改密钥", update_key(ctx.svc(), id, input));
        if (!done) return fail(done.error());
        return json::value(nullptr);
    });
}

// ---- state, deletion and reveal -----------------------------------------------

net::awaitable<CommandResult> api_key_set_enabled(const CommandContext& ctx, const Args& args) {
    std::int64_t id = args.integer("id");
    bool enabled = args.boolean("enabled");
    return blocking(ctx, [ctx, id, enabled]() -> CommandResult {
        auto& svc = ctx.svc();
        auto run = [&]() -> Result<> {
            auto session = service::require_session(svc);
            if (!session) return fail(session.error());
            json::object body;
            body["id"] = id;
            // 1 enables and 2 disables; status_word reads 2 back as "disabled".
            body["status"] = enabled ? 1 : 2;
            // The same endpoint as update_key, with status_only=true in the query and a body of
            // only id and status.
            return send_signed(svc, *session, "PUT", "/api/token/?status_only=true", json::value(std::move(body)));
        };
        auto done = log_on_error(svc, enabled ? "启用密钥" : "停用密钥", run());
        if (!done) return fail(done.error());
        return json::value(nullptr);
    });
}

Result<> delete_key(service::Service& svc, std::int64_t id) {
    auto session = service::require_session(svc);
    if (!session) return fail(session.error());
    auto tokens = clear_session_if_unauthorized(svc, api::list_tokens(svc, *session));
    if (!tokens) return fail(tokens.error());
    // The group is read before deletion, while the key is still listed. An id not in the list is
    // still sent for deletion, but no cached copy is forgotten.
    std::optional<std::string> group;
    for (const auto& t : *tokens) {
        if (t.id == id) {
            group = t.group;
            break;
        }
    }
    auto sent = send_signed(svc, *session, "DELETE", "/api/token/" + std::to_string(id), std::nullopt);
    if (!sent) return sent;
    // Only after the service confirmed: the next set-up must not reuse a deleted key.
    if (group) (void)provision::forget_cached_key(*svc.secret_store, svc.origin, session->user_id, *group, id);
    return {};
}

net::awaitable<CommandResult> api_key_delete(const CommandContext& ctx, const Args& args) {
    std::int64_t id = args.integer("id");
    return blocking(ctx, [ctx, id]() -> CommandResult {
        auto done = log_on_error(ctx.svc(), "删除密钥", delete_key(ctx.svc(), id));
        if (!done) return fail(done.error());
        return json::value(nullptr);
    });
}

// Neither the key nor a failure is logged.
net::awaitable<CommandResult> api_key_reveal(const CommandContext& ctx, const Args& args) {
    std::int64_t id = args.integer("id");
    return blocking(ctx, [ctx, id]() -> CommandResult {
        auto& svc = ctx.svc();
        auto session = service::require_session(svc);
        if (!session) return fail(session.error());
        // On success the revealed key is returned to the page as a plain JSON string.
        auto key = clear_session_if_unauthorized(svc, api::reveal_token_key(svc, *session, id));
        if (!key) return fail(key.error());
        return json::value(*key);
    });
}

// ---- models and currency ---------------------------------------------------------

net::awaitable<CommandResult> api_key_models(const CommandContext& ctx, const Args& args) {
    std::string group = args.text("group");
    return blocking(ctx, [ctx, group = std::move(group)]() -> CommandResult {
        auto& svc = ctx.svc();
        auto session = service::require_session(svc);
        if (!session) return fail(session.error());
        auto ids = clear_session_if_unauthorized(svc, api::fetch_user_models(svc, *session, group));
        if (!ids) return fail(ids.error());
        // Blank ids are dropped before sorting, and the rest are moved out of the fetched list
        // rather than copied.
        std::vector<std::string> kept;
        for (auto& id : *ids) {
            if (!utf8::is_blank(id)) kept.push_back(std::move(id));
        }
        json::array out;
        for (const auto& id : models::sort_model_ids(kept, false, {})) {
            json::object o;
            o["id"] = id;
            // Each entry pairs the id with the vendor name models reports for it.
            o["vendor"] = models::model_vendor_name(id);
            out.push_back(std::move(o));
        }
        return json::value(std::move(out));
    });
}

}  // namespace

void register_key_commands(CommandTable& table) {
    table["api_keys"] = api_keys;
    table["api_key_create"] = api_key_create;
    table["api_key_update"] = api_key_update;
    table["api_key_set_enabled"] = api_key_set_enabled;
    table["api_key_delete"] = api_key_delete;
    table["api_key_reveal"] = api_key_reveal;
    table["api_key_models"] = api_key_models;
}

}  // namespace vorn::app
