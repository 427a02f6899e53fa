// The session and account commands: the state snapshot, login in one or two
// steps, logout, the account refresh and the user's groups.
#include "command_support.hpp"

#include "util/links.hpp"
#include "vorn_api/account.hpp"
#include "util/utf8.hpp"
#include "vorn_api/account_data.hpp"
#include "vorn_api/login.hpp"
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"

namespace vorn::app {

namespace {

// Used when the service asks for a second factor but sends no session cookie to carry the pending
// login.
constexpr std::string_view kTwoFactorNoCookie = "网站没有返回两步验证所需的信息，请重试。";
// Used when login_2fa runs with no pending login stored by an earlier login round.
constexpr std::string_view kPendingExpired = "这次登录已经过期，请重新输入账号和密码。";

// The reply the window gets after a login step: kind need2fa asks for a code, and ok means the
// login is complete.
json::value login_outcome(bool need_2fa) {
    json::object o;
    o["kind"] = need_2fa ? "need2fa" : "ok";
    return o;
}

// The two-factor question: `data.require_2fa` is the boolean true (nothing else counts).
bool asks_second_factor(const json::value& data) {
    auto ask = json::bool_at(data, "require_2fa");
    return ask.has_value() && *ask;
}

// One login round with the web service. True when it waits for a second factor.
Result<bool> login_round(service::Service& svc, const std::string& username, const std::string& password) {
    auto request = api::build_request(svc, "POST", "/api/user/login");
    json::object body;
    body["username"] = username;
    body["password"] = password;
    api::set_json_body(request, body);
    auto reply = api::send_api_request(*svc.api_client, request);
    if (!reply) return fail(reply.error());
    // The cookie is read before the branch because both outcomes need it: a second-factor request
    // keeps it as the pending login, and a finished login passes it to parse_login_reply.
    auto cookie = api::extract_session_cookie(reply->headers);
    if (asks_second_factor(reply->data)) {
        if (!cookie) return fail("server", kTwoFactorNoCookie);
        auto lock = svc.lock_state();
        // second_factor_round reads this pending cookie back, so login_2fa can only work after a
        // round that asked for the second factor.
        svc.state.pending_login = *cookie;
        return true;
    }
    auto login = api::parse_login_reply(reply->data, cookie);
    if (!login) return fail(login.error());
    // The login is completed with the parsed cookie, user id and username; false then tells the
    // caller that no code is needed.
    if (auto done = service::complete_login(svc, login->cookie, login->user.id, login->user.username); !done) {
        return fail(done.error());
    }
    return false;
}

net::awaitable<CommandResult> login(const CommandContext& ctx, const Args& args) {
    std::string username = args.text("username");
    std::string password = args.text("password");
    return blocking(ctx, [ctx, username = std::move(username), password = std::move(password)]() -> CommandResult {
        // Only the username is trimmed, so an all-space username counts as empty; the password is
        // sent exactly as typed.
        std::string trimmed(utf8::trim(username));
        Result<bool> outcome = (trimmed.empty() || password.empty())
                                   ? Result<bool>(fail("invalid_input", "请输入账号和密码。"))
                                   : login_round(ctx.svc(), trimmed, password);
        if (!outcome) {
            // Every failure, the empty-input one included, is logged under the login label before
            // it is returned.
            log_failure(ctx.svc(), "登录", outcome.error());
            return fail(outcome.error());
        }
        emit_state_changed(ctx);
        return login_outcome(*outcome);
    });
}

// Second step of a two-step login: sends the code with the pending cookie and completes the login
// from the reply.
Result<> second_factor_round(service::Service& svc, const std::string& code) {
    std::optional<std::string> pending;
    {
        auto lock = svc.lock_state();
        // The pending cookie is copied under the lock so the lock is not held during the request.
        pending = svc.state.pending_login;
    }
    if (!pending) return fail("need_login", kPendingExpired);
    std::string trimmed(utf8::trim(code));
    // An empty code is rejected before any request is built.
    if (trimmed.empty()) return fail("invalid_input", "请输入验证码。");
    auto request = api::build_pending_login_request(svc, "POST", "/api/user/login/2fa", *pending);
    if (!request) return fail(request.error());
    json::object body;
    body["code"] = trimmed;
    api::set_json_body(*request, body);
    auto reply = api::send_api_request(*svc.api_client, *request);
    if (!reply) return fail(reply.error());
    auto login = api::parse_login_reply(reply->data, api::extract_session_cookie(reply->headers));
    if (!login) return fail(login.error());
    return service::complete_login(svc, login->cookie, login->user.id, login->user.username);
}

net::awaitable<CommandResult> login_2fa(const CommandContext& ctx, const Args& args) {
    std::string code = args.text("code");
    return blocking(ctx, [ctx, code = std::move(code)]() -> CommandResult {
        if (auto done = second_factor_round(ctx.svc(), code); !done) return fail(done.error());
        emit_state_changed(ctx);
        return login_outcome(false);
    });
}

net::awaitable<CommandResult> logout(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        auto& svc = ctx.svc();
        // With no session there is nothing to tell the service; the local cleanup below runs
        // either way.
        if (auto session = service::require_session(svc)) {
            // The local logout does not depend on the web service agreeing.
            if (auto request = api::build_authed_request(svc, "GET", "/api/user/logout", *session)) {
                (void)api::send_api_request(*svc.api_client, *request);
            }
        }
        std::error_code ec;
        // Removes the pay folder under the app home; ec absorbs any removal error, so it does not
        // stop the logout.
        util::remove_tree(svc.paths.app_home / "pay", ec);
        service::clear_session(svc);
        emit_state_changed(ctx);
        return json::value(nullptr);
    });
}

net::awaitable<CommandResult> get_state(const CommandContext& ctx, const Args&) {
    // The snapshot is taken before the background sync is queued, so the reply shows the state as
    // it is now.
    auto snapshot = service::status_snapshot(ctx.svc());
    // The window gets what is known now, and the refreshed state a moment later.
    ctx.runtime.post_blocking([service = ctx.service, framework = ctx.framework,
                               held = ctx.framework->background().hold()] {
        // The task captures the service, the framework and a background hold rather than ctx, and
        // emits a fresh snapshot once the sync called with false returns.
        service::sync_account(*service, false);
        emit_state_changed(*framework, service::status_snapshot(*service));
    });
    return ready(snapshot_json(snapshot));
}

net::awaitable<CommandResult> refresh_account(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        // Unlike get_state, this sync runs with true and the caller waits for it; the reply is
        // whatever emit_state_changed returns for the new snapshot.
        service::sync_account(ctx.svc(), true);
        return emit_state_changed(*ctx.framework, service::status_snapshot(ctx.svc()));
    });
}

net::awaitable<CommandResult> list_groups(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        auto& svc = ctx.svc();
        auto session = service::require_session(svc);
        if (!session) return fail(session.error());
        // The fetch result passes through clear_session_if_unauthorized before it is checked.
        auto groups = clear_session_if_unauthorized(svc, api::fetch_groups(svc, *session));
        if (!groups) return fail(groups.error());
        json::array out;
        for (const auto& g : *groups) {
            json::object o;
            o["name"] = g.name;
            o["desc"] = g.description;
            out.push_back(std::move(o));
        }
        return json::value(std::move(out));
    });
}

}  // namespace

void register_session_commands(CommandTable& table) {
    table["get_state"] = get_state;
    table["login"] = login;
    table["login_2fa"] = login_2fa;
    table["logout"] = logout;
    table["refresh_account"] = refresh_account;
    table["list_groups"] = list_groups;
}

}  // namespace vorn::app
