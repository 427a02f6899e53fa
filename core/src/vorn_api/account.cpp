#include "vorn_api/account.hpp"

#include "service/service.hpp"
#include "vorn_api/site_status.hpp"
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"

#include <limits>

namespace vorn::service {
namespace {

constexpr std::string_view kBadShape = "网站返回的数据格式和预期不一致。";

// An integer number within the signed 64-bit range; fractions and exponents are not integers.
bool read_int(const json::object& o, std::string_view key, std::int64_t& out, bool required) {
    const json::value* v = json::find(o, key);
    if (!v) return !required;
    if (v->is_int64()) {
        out = v->get_int64();
        return true;
    }
    if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(v->get_uint64());
        return true;
    }
    return false;
}

bool read_text(const json::object& o, std::string_view key, std::string& out) {
    const json::value* v = json::find(o, key);
    if (!v) return true;
    if (!v->is_string()) return false;
    out = std::string(v->get_string());
    return true;
}

// Drops a session that the web service refused, but only while it is still the
// one the request was made with: a newer login must not be undone by an older
// request's answer.
void clear_session_if_current(Service& service, const Session& refused) {
    update_launcher_state(service, [&](ServiceState& state) {
        if (state.session != refused) return;
        state.session.reset();
        state.account.reset();
        state.pending_login.reset();
        state.launcher_state.session_user.reset();
        (void)service.secret_store->remove(session_entry_name(service.origin));
    });
}

}  // namespace

Result<UserSelf> decode_user_self(const json::value& data) {
    const json::object* o = data.if_object();
    if (!o) return fail("server", kBadShape);
    UserSelf user;
    const bool ok = read_int(*o, "id", user.id, true) && read_text(*o, "username", user.username) &&
                    read_text(*o, "display_name", user.display_name) && read_text(*o, "email", user.email) &&
                    read_text(*o, "group", user.group) && read_int(*o, "quota", user.quota, false) &&
                    read_int(*o, "used_quota", user.used_quota, false);
    if (!ok) return fail("server", kBadShape);
    return user;
}

Result<UserSelf> fetch_user_self(Service& service, const Session& session) {
    auto request = api::build_authed_request(service, "GET", "/api/user/self", session);
    if (!request) return fail(request.error());
    auto reply = api::send_api_request(*service.api_client, *request);
    if (!reply) return fail(reply.error());
    return decode_user_self(reply->data);
}

void sync_account(Service& service, bool force) {
    (void)get_site_status(service, force);
    std::optional<Session> started;
    {
        auto lock = service.lock_state();
        started = service.state.session;
    }
    if (started) {
        auto fetched = fetch_user_self(service, *started);
        if (fetched) {
            const std::int64_t now = service.clock->now_millis();
            auto lock = service.lock_state();
            // After a plain logout the account may still be stored (it is not shown without a
            // session); under a newer login it belongs to someone else and is dropped.
            if (!service.state.session || *service.state.session == *started) {
                service.state.account = CachedAccount{std::move(*fetched), now};
            }
        } else if (fetched.error().code == "unauthorized") {
            clear_session_if_current(service, *started);
        }
    }
}

Result<> complete_login(Service& service, std::string cookie, std::int64_t user_id, std::string username) {
    Session session{std::move(cookie), user_id};
    if (auto stored = service.secret_store->set(session_entry_name(service.origin), serialize_session(session));
        !stored) {
        return fail(stored.error());
    }
    update_launcher_state(service, [&](ServiceState& state) {
        state.launcher_state.session_user = SessionUser{service.origin, user_id, std::move(username)};
        state.session = std::move(session);
        state.pending_login.reset();
        state.account.reset();
    });
    (void)sync_account(service, false);
    auto lock = service.lock_state();
    if (!service.state.session) return fail("server", kLoginNotAccepted);
    return {};
}

}  // namespace vorn::service
