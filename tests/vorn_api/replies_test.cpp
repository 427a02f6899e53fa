// How replies of every kind map to data or to the fixed errors.
#include "vorn_api/reply.hpp"
#include "vorn_api/request.hpp"
#include "web_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace vorn::api {
namespace {

using testing::FakeReply;
using testing::WebFixture;

// These are the fixed errors the readers map to. Several cases share each one, so a change to
// their wording has to be made here.
const AppError kUnrecognised200 = AppError::make("server", "网站返回了无法识别的内容（HTTP 200）。");
const AppError kServerTrouble = AppError::make("server", "网站暂时出了点问题，请稍后重试。");
const AppError kExpired = AppError::make("unauthorized", "登录已失效，请重新登录。");
const AppError kNotDone = AppError::make("server", "操作没有成功。");
const AppError kTimeout = AppError::make("network", "连接超时，请检查网络后重试。");
const AppError kNoConnection = AppError::make("network", "连不上服务器，请检查网络或代理设置。");
const AppError kBrokenTransfer = AppError::make("network", "网络请求没有成功，请稍后重试。");

FakeReply raw(int status, std::string body) { return FakeReply::text(status, std::move(body), "application/json"); }

// This sets the delivery mode and delay on a copy, leaving the base reply unchanged.
FakeReply with(FakeReply r, FakeReply::Mode mode, int delay_ms = 0) {
    r.mode = mode;
    r.delay_ms = delay_ms;
    return r;
}

struct Case {
    const char* what;
    FakeReply reply;
    // On success, the data is compared in compact form, such as "null" for missing data.
    std::optional<AppError> error;  // none: success
    const char* data = nullptr;     // compact data on success
};

// Short enough to keep the slow case quick, long enough that a busy machine
// still answers every other case well within it.
service::HttpClientOptions short_timeouts() {
    // The slow case delays 6000 ms, three times this 2000 ms limit, so it always times out.
    auto o = service::api_client_options();
    o.total_timeout = std::chrono::milliseconds(2000);
    return o;
}

TEST(EnvelopeReader, MapsEveryKindOfReply) {
    // Status 401 and 429 decide the result whatever the body holds, yet a valid success envelope
    // on 500 is still returned as data. A non-JSON body on 5xx gives the generic trouble text, and
    // on other statuses the unrecognised text with that status. White space around the document is
    // allowed. Trailing text, a second value, a null message, or success given as text are
    // unrecognised. A missing or false success is "not done".
    const Case cases[] = {
        {"empty 200", raw(200, ""), kUnrecognised200},
        {"HTML 502", FakeReply::text(502, "<html>Bad gateway</html>", "text/html"), kServerTrouble},
        {"HTML 404", FakeReply::text(404, "<html>", "text/html"),
         AppError::make("server", "网站返回了无法识别的内容（HTTP 404）。")},
        {"401 with success", raw(401, R"({"success":true,"data":1})"), kExpired},
        {"401 empty", raw(401, ""), kExpired},
        {"429 with success", raw(429, R"({"success":true,"data":1})"),
         AppError::make("rate_limited", "操作太频繁了，请过几分钟再试。")},
        {"500 with success", raw(500, R"({"success":true,"data":{"a":1}})"), std::nullopt, R"({"a":1})"},
        {"only success", raw(200, R"({"success":true})"), std::nullopt, "null"},
        {"white space after", raw(200, " {\"success\":true,\"data\":[1]}\r\n\t "), std::nullopt, "[1]"},
        {"empty object", raw(200, "{}"), kNotDone},
        {"message null", raw(200, R"({"success":true,"message":null,"data":1})"), kUnrecognised200},
        {"success as text", raw(200, R"({"success":"true","data":1})"), kUnrecognised200},
        {"text after", raw(200, R"({"success":true,"data":1}x)"), kUnrecognised200},
        {"two values", raw(200, R"({"success":true} {})"), kUnrecognised200},
        {"bare string", raw(200, R"("ok")"), kUnrecognised200},
        {"empty message", raw(200, R"({"success":false,"message":""})"), kNotDone},
        {"not logged in", FakeReply::refusal("用户未登录，请先登录"),
         AppError::make("unauthorized", "用户未登录，请先登录")},
        {"access token", FakeReply::refusal("invalid access token"),
         AppError::make("unauthorized", "invalid access token")},
        {"Access Token", FakeReply::refusal("invalid Access Token"),
         AppError::make("server", "invalid Access Token")},
        {"other refusal", FakeReply::refusal("余额不足"), AppError::make("server", "余额不足")},
        {"slow reply", with(FakeReply::ok(1), FakeReply::Mode::normal, 6000), kTimeout},
        {"cut body", with(FakeReply::ok(json::array{1, 2, 3, 4, 5, 6}), FakeReply::Mode::cut_body), kBrokenTransfer},
        {"dropped", with(FakeReply::ok(1), FakeReply::Mode::drop), kBrokenTransfer},
    };
    WebFixture f(short_timeouts());
    for (const auto& c : cases) {
        f.fake.on("GET", "/r", c.reply);
        // The plain request is built from the service and sent through the fixture's client, so
        // these cases check the reader and not the signing.
        auto got = send_api_request(*f.client, build_request(*f.service, "GET", "/r"));
        if (c.error) {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(got) << c.what << " " << got.error();
            EXPECT_EQ(json::write_compact(got->data), c.data) << c.what;
        }
    }
}

TEST(EnvelopeReader, ReturnsTheReplyHeaders) {
    WebFixture f;
    auto reply = FakeReply::ok(json::object{{"id", 1}});
    reply.headers = {{"Set-Cookie", "session=a; Path=/"}, {"Set-Cookie", "session=b"}};
    f.fake.on("POST", "/api/user/login", reply);
    auto got = send_api_request(*f.client, build_request(*f.service, "POST", "/api/user/login"));
    ASSERT_TRUE(got);
    std::vector<std::string> cookies;
    // Header names come back lower-cased, and repeated headers are kept in arrival order.
    for (const auto& [name, value] : got->headers)
        if (name == "set-cookie") cookies.push_back(value);
    EXPECT_EQ(cookies, (std::vector<std::string>{"session=a; Path=/", "session=b"}));
}

TEST(EnvelopeReader, RefusedConnection) {
    WebFixture f;
    f.fake.stop();
    // The fake is stopped, so the connection is refused and mapped to the no-connection error.
    auto got = send_api_request(*f.client, build_request(*f.service, "GET", "/api/status"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kNoConnection);
}

TEST(EnvelopeReader, OversizedBodyIsRefusedNotRead) {
    // Only the size cap is under test: 16 MiB through a sanitizer build on a
    // busy machine can outlast the service's 20 s deadline for a whole request.
    auto options = service::api_client_options();
    options.total_timeout = std::chrono::milliseconds(0);
    WebFixture f(options);
    // The wrapper adds 24 bytes before the payload and 2 after it. This body is therefore
    // kMaxReplyBytes + 26, over the cap, and it is refused with the size error.
    std::string big = R"({"success":true,"data":")" + std::string(kMaxReplyBytes, 'x') + R"("})";
    f.fake.on("GET", "/big", raw(200, std::move(big)));
    auto got = send_api_request(*f.client, build_request(*f.service, "GET", "/big"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), AppError::make("server", "网站返回的内容太大，无法读取。"));

    // Just under the cap is read.
    std::string fits = R"({"success":true,"data":")" + std::string(kMaxReplyBytes - 40, 'x') + R"("})";
    f.fake.on("GET", "/fits", raw(200, std::move(fits)));
    EXPECT_TRUE(send_api_request(*f.client, build_request(*f.service, "GET", "/fits")));
}

TEST(RawReader, ReturnsDocumentsAndRefusals) {
    // The raw reader returns the whole document without requiring a success member. Only a boolean
    // false success counts as a refusal, so a success of "false" as text or null passes through. A
    // non-string message gives "not done". Status 401, HTML on 5xx and an empty 200 map just as in
    // the envelope reader.
    const Case cases[] = {
        {"success text false", raw(200, R"({"success":"false","data":[]})"), std::nullopt,
         R"({"success":"false","data":[]})"},
        {"array", raw(200, "[1,2]"), std::nullopt, "[1,2]"},
        {"success null", raw(200, R"({"success":null})"), std::nullopt, R"({"success":null})"},
        {"no success", raw(200, R"({"data":[]})"), std::nullopt, R"({"data":[]})"},
        {"number message", raw(200, R"({"success":false,"message":5})"), kNotDone},
        {"refusal", raw(200, R"({"success":false,"message":"未登录"})"), AppError::make("unauthorized", "未登录")},
        {"401", raw(401, R"({"success":true})"), kExpired},
        {"HTML 503", FakeReply::text(503, "<html>", "text/html"), kServerTrouble},
        {"empty 200", raw(200, ""), kUnrecognised200},
    };
    WebFixture f;
    for (const auto& c : cases) {
        f.fake.on("GET", "/api/pricing", c.reply);
        auto got = send_api_request_raw(*f.client, build_request(*f.service, "GET", "/api/pricing"));
        if (c.error) {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(got) << c.what << " " << got.error();
            EXPECT_EQ(json::write_compact(*got), c.data) << c.what;
        }
    }
}

TEST(TransportErrors, MapByKind) {
    using service::TransportError;
    // Each transport kind maps to one fixed error. Too-large maps to the same server error as an
    // oversized body does.
    EXPECT_EQ(map_transport_error({TransportError::timeout, "x"}), kTimeout);
    EXPECT_EQ(map_transport_error({TransportError::connect, "x"}), kNoConnection);
    EXPECT_EQ(map_transport_error({TransportError::other, "x"}), kBrokenTransfer);
    EXPECT_EQ(map_transport_error({TransportError::too_large, "x"}),
              AppError::make("server", "网站返回的内容太大，无法读取。"));
}

}  // namespace
}  // namespace vorn::api
