// Commands whose bodies live in other parts of the command layer and are not
// in this build yet. Each still decodes its arguments exactly as the contract
// says (so a malformed call is refused the same way), then answers
// "unsupported". Registering a real body under the same name replaces it.
#include "command_support.hpp"

#include <initializer_list>
#include <utility>

namespace vorn::app {

namespace {

enum class Arg { text, optional_text, integer, boolean, text_list, record };

CommandBody unbuilt(std::initializer_list<std::pair<std::string_view, Arg>> decoded) {
    std::vector<std::pair<std::string_view, Arg>> keys(decoded);
    return [keys](const CommandContext&, const Args& args) -> net::awaitable<CommandResult> {
        for (const auto& [key, type] : keys) {
            switch (type) {
            case Arg::text: (void)args.text(key); break;
            case Arg::optional_text: (void)args.optional_text(key); break;
            case Arg::integer: (void)args.integer(key); break;
            case Arg::boolean: (void)args.boolean(key); break;
            case Arg::text_list: (void)args.text_list(key); break;
            case Arg::record: (void)args.record(key); break;
            }
        }
        return ready(fail(unsupported_command()));
    };
}

}  // namespace

void register_unbuilt_commands(CommandTable& t) {
    t["redeem_code"] = unbuilt({{"code", Arg::text}});
    t["topup_records"] = unbuilt({});
    t["usage"] = unbuilt({{"todayStart", Arg::integer}});
    t["usage_logs"] = unbuilt({{"query", Arg::record}});
    t["api_keys"] = unbuilt({});
    t["api_key_create"] = unbuilt({{"input", Arg::record}});
    t["api_key_update"] = unbuilt({{"id", Arg::integer}, {"input", Arg::record}});
    t["api_key_models"] = unbuilt({{"group", Arg::text}});
    t["currency"] = unbuilt({});
    t["api_key_set_enabled"] = unbuilt({{"id", Arg::integer}, {"enabled", Arg::boolean}});
    t["api_key_delete"] = unbuilt({{"id", Arg::integer}});
    t["api_key_reveal"] = unbuilt({{"id", Arg::integer}});
    t["communities"] = unbuilt({});
    t["open_community"] = unbuilt({{"url", Arg::text}});
    t["shop"] = unbuilt({{"force", Arg::boolean}});
    t["open_shop"] = unbuilt({{"slug", Arg::optional_text}});
    t["open_config_file"] = unbuilt({});
    t["open_backups"] = unbuilt({});
    t["open_logs"] = unbuilt({});
    t["mark_announcements_seen"] = unbuilt({{"ids", Arg::text_list}});
    t["selftest_plan"] = unbuilt({});
    t["selftest_report"] = unbuilt({{"line", Arg::text}});
    // Bodies of this layer that wait for their service operations.
    t["list_models"] = unbuilt({{"group", Arg::text}});
    t["one_click"] = unbuilt({{"input", Arg::record}});
    t["market"] = unbuilt({});
    t["topup_info"] = unbuilt({});
    t["topup_quote"] = unbuilt({{"amount", Arg::integer}});
    t["topup_pay"] = unbuilt({{"amount", Arg::integer}, {"method", Arg::text}});
    t["codex_packages"] = unbuilt({});
    t["release_info"] = unbuilt({{"force", Arg::boolean}});
    t["download_codex"] = unbuilt({});
    t["cancel_download"] = unbuilt({});
    t["choose_codex_package"] = unbuilt({});
    t["install_codex"] = unbuilt({{"path", Arg::text}});
    t["diagnose"] = unbuilt({});
}

}  // namespace vorn::app
