/*
 * Runs the setup checks in a fixed order and collects one DiagnoseItem per check, each marked ok,
 * warn, fail or skip. The site check runs first, and its result gates the login and key checks:
 * when the site is unreachable, both of them skip instead of reporting a network error. Only a
 * successfully fetched user adds the balance item, which is why the list holds five or six
 * entries. The config and key checks read Codex's files fresh from codex_home. The session is
 * copied out under the state lock, so no network call holds that lock.
 */
#include "diagnosis/diagnose.hpp"

#include "codex_app/detect.hpp"
#include "codex_config/config_text.hpp"
#include "codex_config/status.hpp"
#include "models/models.hpp"
#include "vorn_api/account.hpp"
#include "codex_app/location.hpp"
#include "service/service.hpp"
#include "vorn_api/site_status.hpp"
#include "snapshot/snapshot.hpp"
#include "vorn_api/key_probe.hpp"
#include "vorn_api/reply.hpp"

#include <algorithm>
#include <optional>

namespace vorn::diagnosis {
namespace {

// Detail shared by the login and key checks when the site check did not reach the site.
constexpr std::string_view kSiteUnreachable = "无法连接网站，暂未检查";

DiagnoseItem item(std::string key, std::string title, std::string status, std::string detail) {
    return {std::move(key), std::move(title), std::move(status), std::move(detail)};
}

// warn counts as reachable: a slow site still answered, so the checks that need it still run.
bool reachable(const DiagnoseItem& site) { return site.status == "ok" || site.status == "warn"; }

DiagnoseItem check_site(service::Service& service) {
    // Timed with the steady clock, and the max clamps any negative difference to 0.
    const std::int64_t started = service.clock->steady_millis();
    auto status = service::fetch_site_status(service);
    const std::int64_t elapsed = std::max<std::int64_t>(0, service.clock->steady_millis() - started);
    if (!status) return item("site", "连接网站", "fail", status.error().message);
    // Strictly greater: 1500 ms is ok, 1501 ms is warn.
    if (elapsed > kSlowSiteMillis) return item("site", "连接网站", "warn", "连接较慢（" + std::to_string(elapsed) + " ms）");
    return item("site", "连接网站", "ok", "正常（" + std::to_string(elapsed) + " ms）");
}

DiagnoseItem check_codex_app(service::Service& service) {
    const codex_app::CodexAppInfo app = service::detect_codex_app(service);
    if (!app.installed) return item("codex", "Codex 桌面版", "fail", "未找到。请先安装，或在“安装与更新”中手动选择位置");
    // A version that is present but empty is reported like no version at all.
    if (app.version && !app.version->empty())
        return item("codex", "Codex 桌面版", "ok", "已安装（版本 " + *app.version + "）");
    return item("codex", "Codex 桌面版", "ok", "已安装");
}

}  // namespace

// Calls the bridge's identity address with the same short limit for connecting and in total, and a
// 64 KiB body cap. A transport failure, a body that is not a JSON object, or any name other than
// vorn-bridge gives false.
bool bridge_answers(std::uint16_t port) {
    service::HttpClientOptions options;
    options.connect_timeout = kBridgeCheckTimeout;
    options.total_timeout = kBridgeCheckTimeout;
    options.max_body = 64 * 1024;
    auto client = service::make_system_http_client(options);
    if (!client) return false;
    service::HttpRequest request;
    // Always the IPv4 loopback, whatever host the configuration names; only the port comes from
    // the caller.
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/vorn/bridge";
    request.headers.emplace_back("accept", "application/json");
    auto reply = client->send(request);
    if (!reply) return false;
    auto body = api::parse_body(reply->body);
    if (!body || !body->is_object()) return false;
    auto name = json::string_at(body->get_object(), "name");
    return name && *name == "vorn-bridge";
}

std::vector<DiagnoseItem> run_diagnostics(service::Service& service) {
    std::vector<DiagnoseItem> items;
    items.push_back(check_site(service));
    const bool site_ok = reachable(items.back());

    std::optional<service::Session> session;
    {
        // Only the copy happens under the lock; the network calls below run without it.
        auto lock = service.lock_state();
        session = service.state.session;
    }
    std::optional<service::UserSelf> user;
    // With no session the site is not contacted at all. An unauthorized reply is a fail, while
    // every other fetch error is only a warn.
    if (!session) {
        items.push_back(item("login", "登录状态", "warn", "未登录"));
    } else if (!site_ok) {
        items.push_back(item("login", "登录状态", "skip", std::string(kSiteUnreachable)));
    } else if (auto self = service::fetch_user_self(service, *session)) {
        user = std::move(*self);
        items.push_back(item("login", "登录状态", "ok", "已登录"));
    } else if (self.error().code == "unauthorized") {
        items.push_back(item("login", "登录状态", "fail", "登录已失效，请重新登录。"));
    } else {
        items.push_back(item("login", "登录状态", "warn", self.error().message));
    }

    // Present only after a successful user fetch, so it is absent when logged out, when the site
    // is unreachable or when the user fetch failed.
    if (user) {
        auto site = service::get_site_status(service, false);
        if (!site) {
            items.push_back(item("balance", "账户余额", "skip", "暂时无法读取"));
        } else {
            const service::QuotaText balance = service::format_quota(*site, user->quota);
            // Zero or a negative amount is a fail that asks for a top-up; any positive amount is
            // ok.
            if (balance.amount <= 0) items.push_back(item("balance", "账户余额", "fail", "余额 " + balance.text + "，请先充值"));
            else items.push_back(item("balance", "账户余额", "ok", balance.text));
        }
    }

    items.push_back(check_codex_app(service));

    const codex_config::CodexStatus status = codex_config::read_codex_status(service.paths.codex_home);
    std::optional<std::string> key;
    // The key is taken only when the read returned text with raw set and not_utf8 clear; otherwise
    // it stays empty and the key check skips.
    if (auto text = codex_config::read_config_text(service.paths.codex_home / "config.toml");
        text && text->raw && !text->not_utf8)
        key = codex_config::configured_bearer_token(text->text);
    // An absent model becomes the empty string, which then appears in details and is searched for
    // in the key's model list.
    const std::string model = status.model.value_or("");
    // The order decides the outcome: a read error wins, then a configuration that is not Vorn's,
    // then a bridge port; only after these is the model itself examined.
    if (status.error) {
        items.push_back(item("config", "Codex 配置", "fail", "配置文件无法读取，执行一键配置可自动修复。" + *status.error));
    } else if (!status.is_vorn) {
        items.push_back(item("config", "Codex 配置", "warn", "尚未配置，请执行一键配置"));
    } else if (auto port = codex_config::configured_bridge_port(service.origin, status)) {
        // The bridge is checked live: the configuration is ok only if a bridge answers on that
        // port right now.
        if (bridge_answers(*port)) items.push_back(item("config", "Codex 配置", "ok", "已配置（模型 " + model + "，本机转换运行中）"));
        else items.push_back(item("config", "Codex 配置", "fail", "本机转换服务未运行，请重新打开 Vorn。"));
    } else if (models::is_chat_model(model) && models::is_claude_model(model)) {
        items.push_back(item("config", "Codex 配置", "fail", "当前模型 " + model + " 需通过本机转换使用，请重新执行一键配置。"));
    } else {
        items.push_back(item("config", "Codex 配置", "ok", "已配置（模型 " + model + "）"));
    }

    // This check does not depend on the config item: a key that was read is probed even if the
    // config item failed.
    if (!key) {
        items.push_back(item("key", "密钥和模型", "skip", "完成配置后检查"));
    } else if (!site_ok) {
        items.push_back(item("key", "密钥和模型", "skip", std::string(kSiteUnreachable)));
    } else if (auto probe = api::probe_key(service, *key)) {
        // Exact string match between the configured model and the ids the probe returned.
        const bool listed = std::find(probe->model_ids.begin(), probe->model_ids.end(), model) != probe->model_ids.end();
        if (listed) items.push_back(item("key", "密钥和模型", "ok", "密钥有效，" + model + " 可用"));
        else items.push_back(item("key", "密钥和模型", "fail", "密钥有效，但当前分组不包含 " + model + "，请重新配置并更换模型"));
    } else if (probe.error().code == "key_invalid" || probe.error().code == "key_forbidden") {
        items.push_back(item("key", "密钥和模型", "fail", probe.error().message + " 重新执行一键配置即可修复。"));
    } else {
        items.push_back(item("key", "密钥和模型", "fail", probe.error().message));
    }
    return items;
}

// Keeps the item order, so the JSON array lists the checks in the order they ran.
json::array diagnose_items_to_json(const std::vector<DiagnoseItem>& items) {
    json::array out;
    for (const auto& i : items)
        out.push_back(json::object{{"key", i.key}, {"title", i.title}, {"status", i.status}, {"detail", i.detail}});
    return out;
}

}  // namespace vorn::diagnosis
