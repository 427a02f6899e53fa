// Claude Code: what its settings.json says about the web service, the models
// the set-up dialog offers, the set-up itself and taking it out again.
#include "command_support.hpp"

#include "codex_config/guarded_write.hpp"
#include "codex_config/status.hpp"
#include "models/model_list.hpp"
#include "models/models.hpp"
#include "provision/claude_settings.hpp"
#include "provision/client_key.hpp"
#include "service/known_folders.hpp"
#include "service/log.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"
#include "vorn_api/account_data.hpp"

#include <algorithm>
#include <system_error>

namespace vorn::app {

namespace {

namespace fs = std::filesystem;

// Upper bound on the chosen model id's length, in code points after trimming. setup_claude refuses
// longer ids as invalid_input.
constexpr std::size_t kMaxModelChars = 120;

// Returns the document's env member when it is a JSON object. A missing env, or one of another
// kind, gives null, which callers pass on to json_str_field.
const json::object* env_of(const json::object& doc) {
    const json::value* env = json::find(doc, "env");
    return env && env->is_object() ? &env->get_object() : nullptr;
}

json::value text_or_null(const std::optional<std::string>& text) {
    return text ? json::value(*text) : json::value(nullptr);
}

// Searches for the CLI using the app paths and the process environment. When
// installed_known_folders fails, an empty NoKnownFolders is passed instead, so the search still
// runs.
std::optional<fs::path> claude_cli(const service::Service& svc) {
    auto folders = service::installed_known_folders();
    const service::NoKnownFolders none;
    return provision::find_claude_cli(svc.paths, service::process_environment(), folders ? *folders : none);
}

// True only when every byte is below 0x80, so any multi-byte UTF-8 sequence excludes the id. An
// empty id passes.
bool is_ascii(std::string_view id) {
    return std::all_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The ids a Claude Code model list works with: ASCII chat models, in order.
std::vector<std::string> chat_ids(const std::vector<std::string>& ids, bool claude_only) {
    std::vector<std::string> out;
    for (const auto& id : ids) {
        // Input order and duplicates are kept. With claude_only set, chat ids that is_claude_model
        // rejects are dropped as well.
        if (!is_ascii(id) || !models::is_chat_model(id)) continue;
        if (claude_only && !models::is_claude_model(id)) continue;
        out.push_back(id);
    }
    return out;
}

// ---- claude_status --------------------------------------------------------

json::value claude_status_json(service::Service& svc) {
    // A read failure and a document flagged invalid are both reported as invalid. In either case
    // the rest of the status is built from an empty object.
    auto read = provision::read_claude_settings(svc.paths.claude_home);
    const bool invalid = !read || read->invalid;
    const json::object empty;
    const json::object& doc = read ? read->doc : empty;
    const json::object* env = env_of(doc);
    const auto base = provision::json_str_field(env, "ANTHROPIC_BASE_URL");
    // managed means the env base URL matches this service's origin under same_base_url. Only then
    // are the token and the model read; otherwise the foreign base URL, or none, is reported as
    // otherUrl.
    const bool managed = base && provision::same_base_url(*base, svc.origin);

    std::optional<std::string> key_hint, model, other_url;
    if (managed) {
        // The token is only ever shown masked, as keyHint.
        if (auto token = provision::json_str_field(env, "ANTHROPIC_AUTH_TOKEN")) key_hint = codex_config::mask_secret(*token);
        model = provision::json_str_field(env, "ANTHROPIC_MODEL");
    } else {
        other_url = base;
    }

    std::optional<std::string> group, backup_dir;
    std::optional<std::uint64_t> applied_at;
    bool other_account = false;
    {
        auto lock = svc.lock_state();
        const auto& record = svc.state.launcher_state.claude_applied;
        if (record && managed && record->origin == svc.origin && model && record->model == *model) {
            group = record->group;
            applied_at = record->applied_at;
            backup_dir = record->backup_dir;
            // otherAccount is true when the signed-in session belongs to a different user than the
            // one who applied the setup. With no session it stays false.
            other_account = svc.state.session && svc.state.session->user_id != record->user_id;
        }
    }
    // The CLI search runs after the state lock is released.
    auto cli = claude_cli(svc);

    json::object o;
    o["cliPath"] = cli ? json::value(cli->string()) : json::value(nullptr);
    o["managed"] = managed;
    o["invalid"] = invalid;
    o["otherUrl"] = text_or_null(other_url);
    o["group"] = text_or_null(group);
    o["model"] = text_or_null(model);
    o["keyHint"] = text_or_null(key_hint);
    o["configPath"] = util::path_to_utf8(svc.paths.claude_home / "settings.json");
    o["appliedAt"] = applied_at ? json::value(*applied_at) : json::value(nullptr);
    o["backupDir"] = text_or_null(backup_dir);
    o["otherAccount"] = other_account;
    return o;
}

// ---- claude_remove --------------------------------------------------------

Result<bool> remove_claude_settings(service::Service& svc) {
    const auto& paths = svc.paths;
    // If the guard fails, the folder is not touched. An unreadable file fails the call. A file
    // that is invalid, or does not point at this origin, answers false and is left as it is.
    if (auto guard = service::guard_claude_home(paths); !guard) return fail(guard.error());
    auto read = provision::read_claude_settings(paths.claude_home);
    if (!read) return fail(read.error());
    const json::object* env = env_of(read->doc);
    const auto base = provision::json_str_field(env, "ANTHROPIC_BASE_URL");
    if (read->invalid || !base || !provision::same_base_url(*base, svc.origin)) return false;

    // The baseline saved at setup holds the env values from before this service's keys were
    // written. Without a baseline, a default ClaudeBaseline is used, so every managed key is
    // simply removed.
    const auto baseline = provision::visit_claude_baseline(paths.app_home).value_or(provision::ClaudeBaseline{});
    json::object new_env = *env;
    // Every managed key is erased first. Then each key the baseline held is put back with its
    // earlier value.
    for (std::string_view name : provision::kClaudeEnvKeys) new_env.erase(name);
    for (std::string_view name : provision::kClaudeEnvKeys) {
        if (const json::value* value = json::find(baseline.values, name)) new_env[name] = *value;
    }
    // A baseline taken while the settings already pointed here must not bring the service back.
    if (auto restored = provision::json_str_field(&new_env, "ANTHROPIC_BASE_URL");
        restored && provision::same_base_url(*restored, svc.origin)) {
        for (std::string_view name : provision::kClaudeEnvKeys) new_env.erase(name);
    }

    json::object root = read->doc;
    // env is dropped only when nothing is left in it and the baseline says no env member existed
    // before setup. Otherwise it is written back, even when empty.
    if (new_env.empty() && !baseline.env_existed) {
        root.erase("env");
    } else {
        root["env"] = std::move(new_env);
    }

    bool removed = false;
    const fs::path target = paths.claude_home / "settings.json";
    // When the document is now empty and the baseline says the file did not exist, the file is
    // backed up and deleted rather than rewritten. A failed backup stops the call before the
    // deletion.
    if (root.empty() && !baseline.file_existed) {
        auto backup = codex_config::backup_file(paths.app_home, read->raw.value_or(""), "claude-settings.json", target,
                                                "claude_remove");
        if (!backup) return fail(backup.error());
        std::error_code ec;
        fs::remove(target, ec);
        if (ec) return fail(service::app_error_from_io(ec));
        removed = true;
    } else {
        auto written = provision::write_claude_settings(paths, *read, root, "claude_remove");
        if (!written) return fail(written.error());
        // The changed flag from write_claude_settings decides whether anything counts as removed.
        removed = written->changed;
    }

    std::error_code ignored;
    // Every path that reaches this point deletes the baseline file, ignoring errors.
    fs::remove(paths.app_home / provision::kClaudeBaselineFile, ignored);
    // The applied record is cleared, and the log line written, only when the file was actually
    // changed or deleted.
    if (removed) {
        service::update_launcher_state(svc, [](service::ServiceState& state) { state.launcher_state.claude_applied.reset(); });
        service::append_log_line(paths.app_home, "已移除 Claude Code 里的 Vorn 配置");
    }
    return removed;
}

// ---- claude_models --------------------------------------------------------

CommandResult claude_model_choices(service::Service& svc, const std::string& group) {
    auto session = service::require_session(svc);
    if (!session) return fail(session.error());
    // Model ids are fetched for the given group, and an unauthorized answer clears the session.
    // Prices load with no failure path; an id without a price gets model_price_key(nullopt).
    auto ids = clear_session_if_unauthorized(svc, api::fetch_user_models(svc, *session, group));
    if (!ids) return fail(ids.error());
    const auto prices = api::load_model_prices(svc, *session);

    const auto claude = chat_ids(*ids, true);
    const auto chat = chat_ids(*ids, false);
    std::vector<std::uint64_t> keys;
    keys.reserve(chat.size());
    for (const auto& id : chat) {
        auto it = prices.find(id);
        keys.push_back(models::model_price_key(it == prices.end() ? std::nullopt : std::optional<double>(it->second)));
    }
    // sort_model_ids pairs chat and keys index by index, so keys was built in chat's order and
    // length.
    const auto sorted = models::sort_model_ids(chat, true, keys);
    // The recommendation comes from pick_claude_default_model over the claude ids, and failing
    // that, the first sorted id. With no chat ids there is none, and no entry is marked
    // recommended.
    std::optional<std::string> recommended = models::pick_claude_default_model(claude);
    if (!recommended && !sorted.empty()) recommended = sorted.front();
    const auto preferred = models::list_model_vendors(sorted);

    json::array out;
    for (const auto& id : sorted) {
        json::object o;
        o["id"] = id;
        o["recommended"] = recommended && id == *recommended;
        o["native"] = models::is_claude_model(id);
        o["vendor"] = models::model_vendor_name(id);
        // preferred is true for ids that appear in list_model_vendors' result.
        o["preferred"] = std::find(preferred.begin(), preferred.end(), id) != preferred.end();
        out.push_back(std::move(o));
    }
    return json::value(std::move(out));
}

// ---- claude_setup ---------------------------------------------------------

struct SetupKey {
    // The provisioned client key, plus the model ids its probe reported.
    provision::ProvisionedKey key;
    std::vector<std::string> models;
};

// Group check, client key and the key's model list.
Result<SetupKey> setup_key(service::Service& svc, const service::Session& session, const std::string& group,
                           const std::string& model) {
    auto groups = api::fetch_groups(svc, session);
    if (!groups) return fail(groups.error());
    // The group name must exactly equal the name of one of the groups that fetch_groups returns.
    if (std::none_of(groups->begin(), groups->end(), [&](const auto& g) { return g.name == group; }))
        return fail("not_found", "所选分组当前不可用，请重新选择。");
    auto key = provision::ensure_client_key(svc, session, group);
    if (!key) return fail(key.error());
    // A probe already returned by ensure_client_key is reused; otherwise the key is checked
    // through validate_key_with_retry.
    auto probe = key->probe ? Result<api::KeyProbe>(*key->probe) : provision::validate_key_with_retry(svc, key->key);
    if (!probe) return fail(probe.error());
    // The chosen model must appear exactly in the probe's model ids.
    if (std::find(probe->model_ids.begin(), probe->model_ids.end(), model) == probe->model_ids.end())
        return fail("model_unavailable", "所选分组不包含模型 " + model + "，请更换模型或分组。");
    return SetupKey{std::move(*key), std::move(probe->model_ids)};
}

CommandResult setup_claude(service::Service& svc, const std::string& group_arg, const std::string& model_arg) {
    auto session = service::require_session(svc);
    if (!session) return fail(session.error());
    if (auto guard = service::guard_claude_home(svc.paths); !guard) return fail(guard.error());
    // Group and model are trimmed before the checks. A blank value, or a model over kMaxModelChars
    // code points, is refused before any fetch.
    const std::string group(utf8::trim(group_arg));
    const std::string model(utf8::trim(model_arg));
    if (group.empty() || model.empty() || utf8::code_point_count(model) > kMaxModelChars)
        return fail("invalid_input", "请选择分组和模型。");

    auto key = clear_session_if_unauthorized(svc, setup_key(svc, *session, group, model));
    if (!key) return fail(key.error());

    // Tier models are picked from the key's claude chat ids, relative to the chosen model.
    const auto tiers = provision::pick_claude_tier_models(chat_ids(key->models, true), model);
    provision::ClaudeSettingsInput input{svc.origin, key->key.key, model, tiers.opus, tiers.sonnet, tiers.haiku};
    // Held until the record is saved, so it describes the settings.json written here.
    const service::FileLock state_file_lock = service::lock_state_file(svc);
    // The settings are written while the state file lock is held.
    auto applied = provision::apply_claude_settings(svc.paths, input);
    if (!applied) return fail(applied.error());

    service::update_launcher_state(svc, state_file_lock, [&](service::ServiceState& all) {
        auto& state = all.launcher_state;
        // A new backup directory replaces the recorded one. When this write made no backup, the
        // earlier record's backup directory is kept.
        std::optional<std::string> backup = applied->backup_dir
                                                ? std::optional<std::string>(applied->backup_dir->string())
                                                : (state.claude_applied ? state.claude_applied->backup_dir : std::nullopt);
        // The record stores origin, user, group, model, token id and the clock time in
        // milliseconds. claude_status later checks the origin and the model against the file.
        state.claude_applied = service::ClaudeApplied{svc.origin,        session->user_id,
                                                      group,             model,
                                                      key->key.token_id, static_cast<std::uint64_t>(svc.clock->now_millis()),
                                                      std::move(backup)};
    });
    service::append_log_line(svc.paths.app_home, "已写入 Claude Code 的配置");
    // cliFound only reports whether the CLI was found; setup succeeds without it.
    const bool cli_found = claude_cli(svc).has_value();

    json::object o;
    o["createdKey"] = key->key.created;
    o["backupDir"] = applied->backup_dir ? json::value(applied->backup_dir->string()) : json::value(nullptr);
    o["rebuilt"] = applied->rebuilt;
    o["cliFound"] = cli_found;
    return json::value(std::move(o));
}

net::awaitable<CommandResult> claude_status(const CommandContext& ctx, const Args&) {
    // The status is read on the blocking pool; it has no failure path of its own.
    return blocking(ctx, [ctx]() -> CommandResult { return claude_status_json(ctx.svc()); });
}

net::awaitable<CommandResult> claude_remove(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        auto removed = remove_claude_settings(ctx.svc());
        if (!removed) return fail(removed.error());
        return json::value(*removed);
    });
}

net::awaitable<CommandResult> claude_models(const CommandContext& ctx, const Args& args) {
    // The group is decoded before the awaitable is returned, so a missing or non-string group
    // rejects the call without any work. The lambda holds its own copy of the group.
    std::string group = args.text("group");
    return blocking(ctx, [ctx, group]() -> CommandResult { return claude_model_choices(ctx.svc(), group); });
}

net::awaitable<CommandResult> claude_setup(const CommandContext& ctx, const Args& args) {
    std::string group = args.text("group");
    std::string model = args.text("model");
    return blocking(ctx, [ctx, group, model]() -> CommandResult { return setup_claude(ctx.svc(), group, model); });
}

}  // namespace

// Registers the four Claude bodies by command name.
void register_claude_commands(CommandTable& table) {
    table["claude_status"] = claude_status;
    table["claude_models"] = claude_models;
    table["claude_setup"] = claude_setup;
    table["claude_remove"] = claude_remove;
}

}  // namespace vorn::app
