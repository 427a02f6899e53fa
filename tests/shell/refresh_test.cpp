#include "shell/refresh.hpp"

#include "vorn_api/account.hpp"

#include "fakes/fake_web_service.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace vorn;
using vorn::testing::FakeReply;

namespace {

struct RecordingShell final : shell::Shell {
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view event, std::string payload) override { events.emplace_back(event, std::move(payload)); }
    void sync_tray() override {}
    void sync_tray(bool) override {}
    void show_main_window(std::string_view) override {}
};

struct RefreshFixture : ::testing::Test {
    vorn::testing::FakeWebService web;
    vorn::testing::TempDir tmp;
    RecordingShell shell;
    std::shared_ptr<service::Service> service;

    void SetUp() override {
        service::ServiceConfig c;
        c.origin = web.origin();
        c.version = "0.7.0";
        c.paths = service::LauncherPaths{tmp / "app", tmp / "codex", tmp / "claude", true};
        c.secret_store = std::make_shared<vorn::testing::MemorySecretStore>();
        service = service::open_service(std::move(c)).value();
    }
};

TEST_F(RefreshFixture, LoggedOutPassesSendNothingAndAskNothing) {
    EXPECT_FALSE(shell::refresh_pass(shell, *service));
    EXPECT_TRUE(shell.events.empty());
    EXPECT_TRUE(web.requests().empty());
}

TEST_F(RefreshFixture, APassWhoseRequestsFailStillSendsTheNewState) {
    web.on("GET", "/api/status", FakeReply::ok(json::object{{"system_name", "测试站"}}));
    web.on("GET", "/api/user/self", FakeReply::ok(json::object{{"id", 7}, {"username", "xm"}, {"quota", 500000}}));
    ASSERT_TRUE(service::complete_login(*service, "cookie-1", 7, "xm").has_value());
    web.stop();  // no network from here on

    EXPECT_TRUE(shell::refresh_pass(shell, *service));
    ASSERT_EQ(shell.events.size(), 1u);
    EXPECT_EQ(shell.events[0].first, "state-changed");
    auto payload = json::parse(shell.events[0].second);
    ASSERT_TRUE(payload);
    EXPECT_EQ(json::bool_at(*payload.parsed, "loggedIn"), true);
}

}  // namespace
