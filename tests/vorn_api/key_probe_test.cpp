// The key check against the service's model list.
#include "vorn_api/key_probe.hpp"
#include "web_fixture.hpp"

#include <gtest/gtest.h>

namespace vorn::api {
namespace {

using testing::FakeReply;
using testing::WebFixture;

// The reply is always labelled as JSON, so only the status and the raw body vary between cases.
FakeReply body(int status, std::string text) { return FakeReply::text(status, std::move(text), "application/json"); }

// The list case shows that only objects with a string id are kept. Numeric ids, bare strings and
// objects without an id are dropped, while duplicates stay in order, giving {"m1","m1"}. The
// status decides before the body does: 401 is key_invalid even with a quota code, and 429 is
// rate-limited even with a valid list.
TEST(KeyProbe, MapsEveryStatus) {
    const AppError unrecognised = AppError::make("server", "线路返回的内容无法识别，请稍后重试。");
    const AppError balance = AppError::make("balance", "账户余额不足，请先充值。");
    const AppError no_access = AppError::make("key_forbidden", "这个密钥没有权限使用所选分组。");
    struct Case {
        const char* what;
        FakeReply reply;
        std::optional<AppError> error;
        std::vector<std::string> ids = {};
    } cases[] = {
        {"200 list", body(200, R"({"data":[{"id":"m1"},{"id":2},"m3",{"name":"x"},{"id":"m1"}]})"), std::nullopt,
         {"m1", "m1"}},
        {"200 empty list", body(200, R"({"object":"list","data":[]})"), std::nullopt, {}},
        {"200 HTML", FakeReply::text(200, "<html>", "text/html"), unrecognised},
        {"200 without data", body(200, R"({"object":"list"})"), unrecognised},
        {"200 empty", body(200, ""), unrecognised},
        {"401 with quota code", body(401, R"({"error":{"code":"insufficient_user_quota"}})"),
         AppError::make("key_invalid", "这个密钥已经不能用了（可能被删除、停用或过期）。")},
        {"403 quota code", body(403, R"({"error":{"code":"insufficient_user_quota","message":"x"}})"), balance},
        {"403 quota in message", body(403, R"({"error":{"code":"other","message":"用户额度不足"}})"), balance},
        {"403 capital code", body(403, R"({"error":{"code":"INSUFFICIENT_USER_QUOTA","message":"不行"}})"),
         AppError::make("key_forbidden", "不行")},
        {"403 other message", body(403, R"({"error":{"message":"该令牌无权访问分组 vip"}})"),
         AppError::make("key_forbidden", "该令牌无权访问分组 vip")},
        {"403 empty", body(403, ""), no_access},
        {"403 number message", body(403, R"({"error":{"message":5}})"), no_access},
        {"403 error not object", body(403, R"({"error":"no"})"), no_access},
        {"404", body(404, "nope"), AppError::make("server", "线路暂时不可用（HTTP 404），请稍后重试。")},
        {"500", body(500, "{}"), AppError::make("server", "线路暂时不可用（HTTP 500），请稍后重试。")},
        {"429", body(429, R"({"data":[]})"), AppError::make("rate_limited", "操作太频繁了，请过几分钟再试。")},
    };
    WebFixture f;
    // With step_ms set to 7, every successful probe below is expected to report an elapsed_ms of
    // exactly 7.
    f.client->step_ms = 7;
    for (const auto& c : cases) {
        // The same route is set anew for each case, so each probe sees only that case's reply.
        f.fake.on("GET", "/v1/models", c.reply);
        auto got = probe_key(*f.service, "sk-key");
        // For 403, quota is recognised from the exact lower-case code or from the message text. A
        // capitalised code falls through and its message is passed on. An empty body, a non-string
        // message, or an error that is not an object gets the fixed no-access text.
        if (c.error) {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(got) << c.what << " " << got.error();
            EXPECT_EQ(got->model_ids, c.ids) << c.what;
            EXPECT_EQ(got->elapsed_ms, 7u) << c.what;
        }
    }
}

TEST(KeyProbe, TransportFailures) {
    WebFixture f;
    auto cut = FakeReply::text(200, R"({"data":[{"id":"m1"}]})", "application/json");
    cut.mode = FakeReply::Mode::cut_body;
    // In cut_body mode the fake breaks off the body partway. This maps to the same error as
    // unreadable content, not to a network error.
    f.fake.on("GET", "/v1/models", cut);
    // A body broken while reading counts as no body.
    auto got = probe_key(*f.service, "sk-key");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AppError::make("server", "线路返回的内容无法识别，请稍后重试。"));

    f.fake.stop();
    // Once the fake is stopped the connection is refused, and that is reported as a network
    // failure.
    got = probe_key(*f.service, "sk-key");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AppError::make("network", "连不上服务器，请检查网络或代理设置。"));
}

}  // namespace
}  // namespace vorn::api
