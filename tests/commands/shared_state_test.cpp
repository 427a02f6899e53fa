// Several windows of one home (sandbox mode allows them) change state.json at
// the same time: each is a process of its own, started from this test program,
// marking announcements as seen and running one-click configuration round
// after round. No mark may be lost, and the record of what was written into
// config.toml must describe the config.toml that is there at the end.
#include "command_fixture.hpp"

#include "codex_config/status.hpp"
#include "fakes/files.hpp"
#include "fakes/test_process.hpp"
#include "vorn_api/client_token.hpp"
#include "service/launcher_state.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::FakeReply;
using testing::token_listing;
using testing::token_record;
namespace fs = std::filesystem;

constexpr int kProcesses = 8;
constexpr int kRounds = 10;
constexpr const char* kRoleVariable = "VORN_SHARED_STATE_WINDOW";  // "HOMES|INDEX" in a window process

std::string mark(int process, int round) { return "p" + std::to_string(process) + "-r" + std::to_string(round); }

std::string_view effort_for(int process, int round) {
    static constexpr std::string_view kEfforts[] = {"low", "medium", "high", "xhigh"};
    return kEfforts[static_cast<std::size_t>(process + round) % 4];
}

// One window: signs in, then marks one announcement and runs one-click
// configuration per round, all rounds whatever fails. The exit status tells
// the starting test what failed.
[[noreturn]] void run_window(const std::string& role) {
    const auto bar = role.rfind('|');
    const fs::path homes = role.substr(0, bar);
    const int index = std::stoi(role.substr(bar + 1));
    int status = 0;
    {
        testing::FixtureOptions options;
        options.homes = homes;
        CommandFixture f(options);
        f.sign_in();
        f.fake.on("GET", "/api/user/self/groups", FakeReply::ok(json::object{{"default", json::object{{"desc", "默认"}}}}));
        f.fake.on("GET", "/api/token/", token_listing({token_record(44, provision::kClientTokenName)}));
        f.fake.on("POST", "/api/token/44/key", FakeReply::ok(json::object{{"key", "sk-shared0123456789"}}));
        f.fake.on("GET", "/v1/models", FakeReply::json(200, json::object{{"data", json::array{json::object{{"id", "gpt-5"}}}}}));
        for (int round = 0; round < kRounds; ++round) {
            auto seen = f.call("mark_announcements_seen", json::object{{"ids", json::array{json::string(mark(index, round))}}});
            if (seen.kind != CommandReply::Kind::ok) status = 3;
            auto applied = f.call("one_click", json::object{{"input", json::object{{"group", "default"},
                                                                                    {"model", "gpt-5"},
                                                                                    {"effort", effort_for(index, round)},
                                                                                    {"chinese", false}}}});
            if (applied.kind != CommandReply::Kind::ok) {
                std::fprintf(stderr, "window %d round %d: one_click answered %s\n", index, round,
                             json::write_compact(applied.value).c_str());
                status = 4;
            }
        }
    }
    std::fflush(stderr);
    std::_Exit(status);
}

TEST(SharedState, NoChangeOfAnotherWindowIsLost) {
    if (auto role = testing::test_process_role(kRoleVariable)) run_window(*role);

    vorn::testing::TempDir homes;
    std::vector<pid_t> windows;
    for (int i = 0; i < kProcesses; ++i) {
        windows.push_back(testing::start_test_process("SharedState.NoChangeOfAnotherWindowIsLost", kRoleVariable,
                                                      homes.path().string() + "|" + std::to_string(i)));
    }
    for (int i = 0; i < kProcesses; ++i) {
        ASSERT_GT(windows[static_cast<std::size_t>(i)], 0);
        int status = 0;
        ASSERT_EQ(::waitpid(windows[static_cast<std::size_t>(i)], &status, 0), windows[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "window " << i << " ended with " << status;
    }

    auto state = service::parse_launcher_state(vorn::testing::read_file(homes / "app-home" / "state.json"));
    ASSERT_TRUE(state.has_value());
    int lost = 0;
    for (int p = 0; p < kProcesses; ++p) {
        for (int r = 0; r < kRounds; ++r) {
            const auto& seen = state->seen_announcements;
            if (std::find(seen.begin(), seen.end(), mark(p, r)) == seen.end()) ++lost;
        }
    }
    EXPECT_EQ(lost, 0) << "marks lost out of " << kProcesses * kRounds;

    // Each window has a web service of its own, so the origin tells whose write is there.
    const auto config = codex_config::read_codex_status(homes / "codex-home");
    ASSERT_TRUE(state->applied.has_value());
    ASSERT_TRUE(config.base_url.has_value());
    EXPECT_EQ(*config.base_url, state->applied->origin + "/v1");
    EXPECT_EQ(config.effort, state->applied->effort);
}

}  // namespace
}  // namespace vorn::app
