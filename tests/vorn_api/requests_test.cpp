// The exact requests the client sends, checked as the fake web service received them.
#include "vorn_api/account_data.hpp"
#include "vorn_api/key_probe.hpp"
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"
#include "vorn_api/tokens.hpp"
#include "web_fixture.hpp"

#include <gtest/gtest.h>

namespace vorn::api {
namespace {

using testing::FakeReply;
using testing::HeaderList;
using testing::headers_without_host;
using testing::WebFixture;

// These are the headers every request carries, in this order. The lists are compared as ordered
// sequences, so order counts.
const HeaderList kPlain = {
    {"accept", "application/json"}, {"accept-language", "zh-CN"}, {"user-agent", "VornCodexLauncher/9.9.9"}};

// The extra headers are appended after the base ones, matching the order in which signed requests
// add them.
HeaderList plus(HeaderList base, HeaderList more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

TEST(Requests, PlainAndSignedHeadersInOrder) {
    WebFixture f;
    f.fake.on("GET", "/api/status", FakeReply::ok(json::object{}));
    ASSERT_TRUE(send_api_request(*f.client, build_request(*f.service, "GET", "/api/status")));
    // Negative and zero user ids are both sent in decimal, so neither is dropped as if it meant
    // "no user". The fixture's session otherwise carries cookie "c00kie" and user 42.
    f.session.user_id = -5;
    auto signed_request = build_authed_request(*f.service, "GET", "/api/status", f.session);
    ASSERT_TRUE(signed_request);
    ASSERT_TRUE(send_api_request(*f.client, *signed_request));
    f.session.user_id = 0;
    ASSERT_TRUE(send_api_request(*f.client, *build_authed_request(*f.service, "GET", "/api/status", f.session)));
    ASSERT_TRUE(send_api_request(*f.client, *build_pending_login_request(*f.service, "GET", "/api/status", "p3nd")));

    auto got = f.fake.requests();
    ASSERT_EQ(got.size(), 4u);
    // Host is left out because it carries the fake's changing port. A signed request adds cookie
    // then new-api-user, and a pending-login request adds the cookie alone.
    EXPECT_EQ(headers_without_host(got[0]), kPlain);
    EXPECT_EQ(headers_without_host(got[1]), plus(kPlain, {{"cookie", "session=c00kie"}, {"new-api-user", "-5"}}));
    EXPECT_EQ(*got[2].header("new-api-user"), "0");
    EXPECT_EQ(headers_without_host(got[3]), plus(kPlain, {{"cookie", "session=p3nd"}}));
    EXPECT_EQ(got[0].target, "/api/status");
}

TEST(Requests, UnsafeHeaderValuesAreRefusedBeforeSending) {
    WebFixture f;
    // The length argument keeps the embedded NUL, which a plain literal would end at.
    for (const std::string& cookie : std::vector<std::string>{"a\r\nx-evil: 1", "a\nb", std::string("a\0b", 3)}) {
        service::Session bad{cookie, 1};
        auto r = build_authed_request(*f.service, "GET", "/api/user/self", bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "unauthorized");
        // Every request builder that takes the cookie refuses CR, LF or NUL in it. A key with CRLF
        // is refused as invalid, and the empty record proves nothing reached the fake.
        EXPECT_FALSE(fetch_groups(*f.service, bad));
        EXPECT_FALSE(build_pending_login_request(*f.service, "POST", "/api/user/login/2fa", cookie));
    }
    auto probe = probe_key(*f.service, "sk-abc\r\nx-evil: 1");
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().code, "key_invalid");
    EXPECT_TRUE(f.fake.requests().empty());
}

TEST(Requests, ModelsQueryIsFormEncoded) {
    WebFixture f;
    f.fake.on("GET", "/api/user/models", FakeReply::ok(json::array{"m1", "m1", "m2"}));
    auto models = fetch_user_models(*f.service, f.session, "default");
    ASSERT_TRUE(models);
    EXPECT_EQ(*models, (std::vector<std::string>{"m1", "m1", "m2"}));
    ASSERT_TRUE(fetch_user_models(*f.service, f.session, ""));
    ASSERT_TRUE(fetch_user_models(*f.service, f.session, "a b&c=/中~"));
    auto got = f.fake.requests();
    ASSERT_EQ(got.size(), 3u);
    // The group is form-encoded. A space becomes '+', '&', '=', '/' and even '~' are
    // percent-escaped, and UTF-8 bytes are escaped one by one. An empty group still sends
    // "group=".
    EXPECT_EQ(got[0].target, "/api/user/models?group=default");
    EXPECT_EQ(got[1].target, "/api/user/models?group=");
    EXPECT_EQ(got[2].target, "/api/user/models?group=a+b%26c%3D%2F%E4%B8%AD%7E");
    EXPECT_EQ(headers_without_host(got[0]),
              plus(kPlain, {{"cookie", "session=c00kie"}, {"new-api-user", "42"}}));
}

TEST(Requests, TokenRenameRevealAndProbe) {
    WebFixture f;
    f.fake.on("PUT", "/api/token/", FakeReply::refusal("不给改"));
    f.fake.on("POST", "/api/token/42/key", FakeReply::ok(json::object{{"key", "abc"}}));
    f.fake.on("GET", "/v1/models", FakeReply::json(200, json::object{{"data", json::array{}}}));

    Token t;
    t.id = 42;
    t.name = "Vorn Codex · vip";
    t.group = "vip";
    t.status = 1;
    t.expired_time = -1;
    t.remain_quota = 7;
    t.unlimited_quota = true;
    t.model_limits = "gpt-5";
    t.allow_ips = "  ";
    t.key = "secret";
    // Rename puts the whole token under the fixed client name. It forces model_limits_enabled and
    // cross_group_retry to false, leaves out the key, and keeps allow_ips verbatim. The refusal
    // reply is not checked here.
    rename_client_token(*f.service, f.session, t);
    ASSERT_TRUE(reveal_token_key(*f.service, f.session, 42));
    // Sent as passed, not trimmed (trailing white space is not part of an HTTP header value).
    ASSERT_TRUE(probe_key(*f.service, "  sk-key"));

    auto got = f.fake.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].method, "PUT");
    EXPECT_EQ(got[0].target, "/api/token/");
    EXPECT_EQ(got[0].body,
              R"({"id":42,"name":"Vorn 客户端自动创建，请勿删除！","expired_time":-1,"remain_quota":7,)"
              R"("unlimited_quota":true,"model_limits_enabled":false,"model_limits":"gpt-5","allow_ips":"  ",)"
              R"("group":"vip","cross_group_retry":false})");
    auto put_headers = headers_without_host(got[0]);
    // Only the first six headers are compared. Any headers after them, such as a body length, are
    // not checked.
    ASSERT_GE(put_headers.size(), 6u);
    EXPECT_EQ(HeaderList(put_headers.begin(), put_headers.begin() + 6),
              plus(kPlain, {{"cookie", "session=c00kie"}, {"new-api-user", "42"}, {"content-type", "application/json"}}));

    EXPECT_EQ(got[1].method, "POST");
    // The key is revealed with a POST and an empty body.
    EXPECT_EQ(got[1].body, "");
    EXPECT_EQ(got[2].target, "/v1/models");
    // The key goes after "Bearer " with its own leading spaces intact, giving three spaces.
    EXPECT_EQ(headers_without_host(got[2]), plus(kPlain, {{"authorization", "Bearer   sk-key"}}));
}

TEST(Requests, RenameOnlyAdoptedUnlimitedUnrestrictedTokens) {
    Token base;
    base.id = 1;
    base.group = "vip";
    base.unlimited_quota = true;
    struct Case {
        const char* what;
        void (*change)(Token&);
        bool sends;
    } cases[] = {
        {"Vorn Codex in any group", [](Token& t) { t.name = "Vorn Codex"; }, true},
        {"group name", [](Token& t) { t.name = "Vorn Codex · vip"; t.status = 2; }, true},
        {"limited quota", [](Token& t) { t.name = "Vorn Codex"; t.unlimited_quota = false; }, false},
        {"already named", [](Token& t) { t.name = "Vorn 客户端自动创建，请勿删除！"; }, false},
        {"someone else's", [](Token& t) { t.name = "my key"; }, false},
        {"restricted", [](Token& t) { t.name = "Vorn Codex"; t.allow_ips = "1.1.1.1"; }, false},
    };
    // A fresh fixture for each case keeps the request count per case. Rename is sent only for a
    // matching name that is not already the fixed one, with unlimited quota and no restriction.
    // The status does not affect it.
    for (const auto& c : cases) {
        WebFixture f;
        f.fake.on("PUT", "/api/token/", FakeReply::ok(nullptr));
        Token t = base;
        c.change(t);
        rename_client_token(*f.service, f.session, t);
        EXPECT_EQ(f.fake.requests().size(), c.sends ? 1u : 0u) << c.what;
    }
}

}  // namespace
}  // namespace vorn::api
