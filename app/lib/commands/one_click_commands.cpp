// One-click configuration of Codex, and the model list its form offers.
#include "command_support.hpp"

#include "codex_app/codex_exe.hpp"
#include "bridge/mod/bridge.hpp"
#include "catalog/builtin_models.hpp"
#include "catalog/model_catalog.hpp"
#include "codex_config/provider.hpp"
#include "codex_config/status.hpp"
#include "codex_config/uses_bridge.hpp"
#include "models/model_list.hpp"
#include "models/models.hpp"
#include "provision/client_key.hpp"
#include "service/atomic_write.hpp"
#include "codex_app/location.hpp"
#include "service/file_read.hpp"
#include "service/log.hpp"
#include "service/paths.hpp"
#include "util/path_text.hpp"
#include "vorn_api/account_data.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vorn::app {

namespace {

// effort defaults to medium, and chinese to false. decode_input sets every field.
struct OneClickInput {
    std::string group;
    std::string model;
    service::Effort effort = service::Effort::medium;
    bool chinese = false;
};

// An object with the four keys, or an array of the four values in order.
OneClickInput decode_input(const Args& args) {
    // The array form maps by position: ["g", "m", "high", true] fills group, model, effort and
    // chinese. An array of any other length is refused like a non-object.
    const json::value& v = args.record("input");
    const json::value *group = nullptr, *model = nullptr, *effort = nullptr, *chinese = nullptr;
    if (v.is_object()) {
        const auto& o = v.as_object();
        group = json::find(o, "group");
        model = json::find(o, "model");
        effort = json::find(o, "effort");
        chinese = json::find(o, "chinese");
    } else if (v.is_array() && v.as_array().size() == 4) {
        const auto& a = v.as_array();
        group = &a[0];
        model = &a[1];
        effort = &a[2];
        chinese = &a[3];
    } else {
        args.refuse("input", "expected an object with group, model, effort and chinese");
    }
    // A missing key leaves its pointer null and is refused with the same message as a wrong type.
    if (!group || !group->is_string()) args.refuse("input", "`group` must be a string");
    if (!model || !model->is_string()) args.refuse("input", "`model` must be a string");
    if (!effort || !effort->is_string()) args.refuse("input", "`effort` must be a string");
    if (!chinese || !chinese->is_bool()) args.refuse("input", "`chinese` must be a boolean");
    // An effort word parse_effort does not recognise is refused.
    auto word = service::parse_effort(effort->as_string());
    if (!word) args.refuse("input", "`effort` must be one of low, medium, high, xhigh");
    return {std::string(group->as_string()), std::string(model->as_string()), *word, chinese->as_bool()};
}

// Reads the whole file in binary mode. A file that cannot be opened, or a stream error, gives no
// value; an empty file gives an empty string.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

// Codex's built-in model list: cached per Codex version, else printed by the
// command-line tool inside the app. Every failure just means "no list".
std::optional<std::string> builtin_model_list(service::Service& svc) {
    auto app = service::detect_codex_app(svc);
    if (!app.installed || !app.folder) return std::nullopt;
    std::string version;
    // The version is filtered to letters, digits and dots before it goes into the cache file name.
    // For example "1.2.3 (beta)" becomes "1.2.3beta", and no version gives "bundled-models-.json".
    for (char c : app.version.value_or("")) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.') version.push_back(c);
    }
    const auto cache = svc.paths.app_home / "cache" / util::path_from_utf8("bundled-models-" + version + ".json");
    // A cache hit returns before any executable is searched for or run.
    if (auto cached = read_text_file(cache)) return cached;

    auto exe = appx::resolve_codex_exe(*svc.codex_platform, *app.folder);
    if (!exe) return std::nullopt;
    const auto resources = exe->exe.parent_path() / "resources";
    std::optional<std::filesystem::path> tool;
    // The candidates are tried in this order under resources, and the first regular file wins.
    for (const char* candidate : {"codex.exe", "bin/codex.exe", "codex-cli/bin/codex.exe", "codex-cli/codex.exe"}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(resources / candidate, ec)) {
            tool = resources / candidate;
            break;
        }
    }
    if (!tool) return std::nullopt;
    const auto probe_home = svc.paths.app_home / "engine-probe";
    std::error_code ec;
    std::filesystem::create_directories(probe_home, ec);
    // If the probe home cannot be created, the result is no list; the tool is not run.
    if (ec) return std::nullopt;
    auto list = catalog::list_builtin_models(*tool, probe_home);
    if (!list) {
        // A tool inside a protected app folder may refuse to run in place.
        const auto copy = probe_home / "codex-probe.exe";
        // A failed copy sets ec and leaves list empty. The copy is tried only after running in
        // place failed.
        if (std::filesystem::copy_file(*tool, copy, std::filesystem::copy_options::overwrite_existing, ec) && !ec) {
            list = catalog::list_builtin_models(copy, probe_home);
            // The copy is removed after its single run. A removal error lands in ec and is not
            // checked.
            std::filesystem::remove(copy, ec);
        }
    }
    // Only a successful list is cached, and a failed cache write is ignored. The next call for the
    // same version reads the cache.
    if (list) (void)service::write_file_atomic(cache, *list);
    return list;
}

// Holds a reference to the context, so it must not outlive the run_one_click call that creates it.
// Each call emits a provision-progress event, with the note null when absent.
struct Progress {
    const CommandContext& ctx;
    void operator()(std::string_view step, std::string_view state, std::optional<std::string> note = {}) const {
        json::object o;
        o["step"] = step;
        o["state"] = state;
        o["note"] = note ? json::value(*note) : json::value(nullptr);
        ctx.emit("provision-progress", o);
    }
};

struct OneClickOutcome {
    bool created_key = false;
    std::optional<std::filesystem::path> backup_dir;
    // Set from goes_via_bridge for the chosen model, not from whether the bridge started.
    bool via_bridge = false;
};

// Only models that are both chat models and Claude models go through the local bridge.
bool goes_via_bridge(std::string_view model) { return models::is_chat_model(model) && models::is_claude_model(model); }

Result<OneClickOutcome> run_one_click(const CommandContext& ctx, const OneClickInput& input) {
    auto& svc = ctx.svc();
    auto session = service::require_session(svc);
    if (!session) return fail(session.error());

    // The built-in list is read before the guard and key steps, so its probe may run even when a
    // later step fails.
    auto builtin = builtin_model_list(svc);

    std::optional<std::string> bridge_address;
    // A bridge that fails to start is logged, not returned. The verify step refuses later only
    // because the chosen model needs the bridge.
    if (goes_via_bridge(input.model)) {
        auto status = codex_config::read_codex_status(svc.paths.codex_home);
        auto started = bridge::start_bridge(svc, codex_config::configured_bridge_port(svc.origin, status));
        if (started) {
            bridge_address = *started;
        } else {
            service::append_log_line(svc.paths.app_home, "本机转换服务启动失败 [" + started.error().code + "] " +
                                                             started.error().message);
        }
    }

    // The guard failure returns before any progress event, so the page never sees a key step
    // begin.
    if (auto guard = service::guard_codex_home(svc.paths); !guard) return fail(guard.error());

    Progress progress{ctx};
    progress("key", "doing");
    // The chosen group must appear among the fetched groups before ensure_client_key is called, so
    // a stale group choice never creates a key.
    auto key_step = [&]() -> Result<provision::ProvisionedKey> {
        auto groups = api::fetch_groups(svc, *session);
        if (!groups) return fail(groups.error());
        bool offered = std::any_of(groups->begin(), groups->end(), [&](const auto& g) { return g.name == input.group; });
        if (!offered) return fail("not_found", "所选分组当前不可用，请重新选择。");
        return provision::ensure_client_key(svc, *session, input.group);
    }();
    if (!key_step) {
        progress("key", "fail", key_step.error().message);
        return fail(key_step.error());
    }
    const auto& key = *key_step;
    progress("key", "done", key.created ? "已创建" : "已复用");

    const bool via_bridge = goes_via_bridge(input.model);
    progress("verify", "doing");
    auto verify_step = [&]() -> Result<api::KeyProbe> {
        // A probe already made during provisioning is reused; otherwise the key is validated with
        // retries.
        auto probe = key.probe ? Result<api::KeyProbe>(*key.probe) : provision::validate_key_with_retry(svc, key.key);
        if (!probe) return probe;
        // The chosen model must be among the ids the probe returned for this key.
        if (std::find(probe->model_ids.begin(), probe->model_ids.end(), input.model) == probe->model_ids.end()) {
            return fail("model_unavailable", "所选分组不包含模型 " + input.model + "，请更换模型或分组。");
        }
        // This check sits after the model check, so an unavailable model is reported first even
        // when the bridge also failed.
        if (via_bridge && !bridge_address) {
            return fail("model_unavailable",
                        "本机转换服务未启动，暂时无法在 Codex 中使用 " + input.model + "。请重新打开 Vorn 后重试。");
        }
        return probe;
    }();
    if (!verify_step) {
        progress("verify", "fail", verify_step.error().message);
        return fail(verify_step.error());
    }
    progress("verify", "done", std::to_string(verify_step->elapsed_ms) + " ms");

    progress("config", "doing");
    // Held until the record is saved: another window of this home writing its
    // own configuration in between would leave state.json describing a
    // config.toml that is no longer there.
    const service::FileLock state_file_lock = service::lock_state_file(svc);
    codex_config::ProviderSettings settings;
    // xhigh is lowered to high for models that are not OpenAI chat models. For example, xhigh with
    // a Claude model writes high to the config, while prefs and applied below still record xhigh.
    settings.effort = input.effort == service::Effort::xhigh && !models::is_openai_chat_model(input.model)
                          ? service::Effort::high
                          : input.effort;
    // Bridge models point at the bridge address, others at origin + "/v1". bridge_address is set
    // whenever via_bridge holds here, because the verify step refused otherwise.
    settings.base_url = via_bridge ? *bridge_address : svc.origin + "/v1";
    auto catalog = catalog::write_model_catalog(svc.paths.codex_home, builtin, verify_step->model_ids, input.model,
                                                via_bridge);
    // A failed catalog write is not fatal: settings then carry no catalog_path.
    if (catalog) settings.catalog_path = util::path_from_utf8(*catalog);
    settings.key = key.key;
    settings.model = input.model;
    settings.chinese = input.chinese;
    auto applied = codex_config::apply_codex_config(svc.paths, settings);
    if (!applied) {
        progress("config", "fail", applied.error().message);
        return fail(applied.error());
    }
    // The note is chosen in this order: rebuilt, then backup made, then changed, else no change
    // needed.
    progress("config", "done", applied->rebuilt                ? "原配置无法读取，已备份并重建"
                               : applied->backup_dir          ? "已备份原配置"
                               : applied->changed             ? "已写入"
                                                              : "无需改动");

    service::update_launcher_state(svc, state_file_lock, [&](service::ServiceState& all) {
        auto& state = all.launcher_state;
        const auto now = static_cast<std::uint64_t>(svc.clock->now_millis());
        // Preferences are keyed by origin and user, so each account on each site keeps its own
        // choices.
        state.prefs[service::prefs_key(svc.origin, session->user_id)] =
            service::Prefs{input.group, input.model, input.effort, input.chinese};
        // A run that made no new backup keeps the backup directory recorded by the previous
        // applied entry, so the record still points at the last backup.
        std::optional<std::string> backup =
            applied->backup_dir ? std::optional<std::string>(applied->backup_dir->string())
                                : (state.applied ? state.applied->backup_dir : std::nullopt);
        state.applied = service::Applied{svc.origin,    session->user_id, input.group,  input.model, input.effort,
                                         input.chinese, key.token_id,     now,          backup};
        // config_changed_at moves only when this run actually changed the file.
        if (applied->changed) state.config_changed_at = now;
    });
    return OneClickOutcome{key.created, applied->backup_dir, via_bridge};
}

CommandResult finish_one_click(const CommandContext& ctx, Result<OneClickOutcome> outcome) {
    auto& svc = ctx.svc();
    // An unauthorized failure from any step clears the session here, in one place, before the
    // state change is emitted.
    if (!outcome && outcome.error().code == "unauthorized") service::clear_session(svc);
    emit_state_changed(ctx);
    // The tray is resynced after every run, failed or not.
    ctx.framework->sync_tray(codex_config::codex_uses_bridge(svc));
    if (!outcome) {
        log_failure(svc, "一键配置", outcome.error());
        return fail(outcome.error());
    }
    json::object o;
    o["createdKey"] = outcome->created_key;
    o["backupDir"] = outcome->backup_dir ? json::value(outcome->backup_dir->string()) : json::value(nullptr);
    o["viaBridge"] = outcome->via_bridge;
    return json::value(std::move(o));
}

net::awaitable<CommandResult> one_click(const CommandContext& ctx, const Args& args) {
    OneClickInput input = decode_input(args);
    // The input is decoded before blocking. Whether run_one_click succeeds or fails, its result
    // always goes through finish_one_click.
    return blocking(ctx, [ctx, input]() -> CommandResult { return finish_one_click(ctx, run_one_click(ctx, input)); });
}

net::awaitable<CommandResult> list_models(const CommandContext& ctx, const Args& args) {
    std::string group = args.text("group");
    return blocking(ctx, [ctx, group]() -> CommandResult {
        auto& svc = ctx.svc();
        auto session = service::require_session(svc);
        if (!session) return fail(session.error());
        auto ids = clear_session_if_unauthorized(svc, api::fetch_user_models(svc, *session, group));
        if (!ids) return fail(ids.error());
        // Prices are used without an error check. A model with no entry in the map gets no price.
        auto prices = api::load_model_prices(svc, *session);
        auto list = models::build_model_list(*ids, [&prices](std::string_view id) -> std::optional<double> {
            auto it = prices.find(std::string(id));
            if (it == prices.end()) return std::nullopt;
            return it->second;
        });
        return json::value(models::model_list_to_json(list));
    });
}

}  // namespace

void register_one_click_commands(CommandTable& table) {
    table["one_click"] = one_click;
    table["list_models"] = list_models;
}

}  // namespace vorn::app
