/*
 * Checks a single refresh pass, the repeating refresh loop, and parsing of a test refresh period.
 * RefreshFixture opens a real service against a fake web service, an in-memory secret store and a
 * temporary folder. RecordingShell keeps the events a pass emits. CountingShell records each
 * pass's number and the service's shared_ptr owner count, then throws to end the spawned loop.
 */
#include "shell/refresh.hpp"

#include "vorn_api/account.hpp"

#include "fakes/fake_web_service.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vorn;
using vorn::testing::FakeReply;

namespace {

// Keeps each emitted event name and payload in order so a test can read what a pass sent; the tray
// and window calls do nothing.
struct RecordingShell final : shell::Shell {
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view event, std::string payload) override { events.emplace_back(event, std::move(payload)); }
    void sync_tray() override {}
    void sync_tray(bool) override {}
    void show_main_window(std::string_view) override {}
};

// Each test gets a fresh fake server, folder and service; value() on the open result makes a
// failed open throw in SetUp.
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

// While logged out, a pass returns false, emits nothing and sends no request to the server.
TEST_F(RefreshFixture, LoggedOutPassesSendNothingAndAskNothing) {
    EXPECT_FALSE(shell::refresh_pass(shell, *service));
    EXPECT_TRUE(shell.events.empty());
    EXPECT_TRUE(web.requests().empty());
}

// After the server stops, the pass still returns true and emits one state-changed event saying
// loggedIn is true. Failed requests neither hold back the state nor clear the login.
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

// Records what the service's holders number after each pass, and ends the
// loop after the passes it needs (an exception ends a spawned task).
struct CountingShell final : shell::Shell {
    const std::shared_ptr<service::Service>* service = nullptr;
    std::uint64_t wanted = 0;
    std::vector<long> holders;
    std::vector<std::uint64_t> numbers;
    void emit(std::string_view, std::string) override {}
    void sync_tray() override {}
    void sync_tray(bool) override {}
    void show_main_window(std::string_view) override {}
    // Called after each pass with its number and whether it sent state, which it never does here
    // because no one is logged in. Throwing after the wanted count ends the loop, and the
    // exception reaches the future.
    void refresh_pass_done(std::uint64_t pass, bool sent) override {
        EXPECT_FALSE(sent);
        numbers.push_back(pass);
        holders.push_back(service->use_count());
        if (numbers.size() == wanted) throw std::runtime_error("enough passes");
    }
};

// Twenty passes at a 1 ms period are numbered 1 to 20, and each sees a count of 2. The loop
// therefore holds one copy, not one per pass, and the count returns to 1 once the loop ends.
TEST_F(RefreshFixture, TheLoopHoldsTheServiceOnceWhateverTheNumberOfPasses) {
    runtime::Runtime rt(1, 1);
    CountingShell counting;
    counting.service = &service;
    counting.wanted = 20;
    auto done = runtime::net::co_spawn(rt.context(), shell::refresh_loop(counting, service, std::chrono::milliseconds(1)),
                                       runtime::net::use_future);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_THROW(done.get(), std::runtime_error);
    ASSERT_EQ(counting.numbers.size(), 20u);
    EXPECT_EQ(counting.numbers.front(), 1u);
    EXPECT_EQ(counting.numbers.back(), 20u);
    // This test's pointer and the loop's own.
    EXPECT_EQ(counting.holders, std::vector<long>(20, 2));
    EXPECT_EQ(service.use_count(), 1);
}

// Only a plain decimal from 1 to 3600000 milliseconds is taken. Unset, zero, negative, too large,
// empty, overflowing, or text with stray characters or spaces falls back to kRefreshPeriod.
TEST(TestRefreshPeriod, TakesAWholeNumberOfMillisecondsInRangeElseTheUsualPeriod) {
    using std::chrono::milliseconds;
    const std::vector<std::pair<std::optional<std::string>, milliseconds>> cases = {
        {std::nullopt, shell::kRefreshPeriod},
        {"150", milliseconds(150)},
        {"1", milliseconds(1)},
        {"3600000", milliseconds(3'600'000)},
        {"0", shell::kRefreshPeriod},
        {"-5", shell::kRefreshPeriod},
        {"3600001", shell::kRefreshPeriod},
        {"", shell::kRefreshPeriod},
        {"15o", shell::kRefreshPeriod},
        {" 150", shell::kRefreshPeriod},
        {"99999999999999999999999", shell::kRefreshPeriod},
    };
    for (const auto& [text, period] : cases) {
        EXPECT_EQ(shell::test_refresh_period(text), period) << text.value_or("(unset)");
    }
}

}  // namespace
