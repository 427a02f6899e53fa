/*
 * Tests the announcement and self-test commands. seen reads the list of seen ids under the state
 * lock, because the service state is shared with the commands.
 */
#include "command_fixture.hpp"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using Kind = CommandReply::Kind;

std::vector<std::string> seen(const CommandFixture& f) {
    auto lock = f.service->lock_state();
    return f.service->state.launcher_state.seen_announcements;
}

TEST(MarkAnnouncementsSeen, AddsEachShortIdOnceAndAlwaysSaves) {
    CommandFixture f;  // signed out: no session is needed
    const std::string id64(64, 'a');
    const std::string id65(65, 'b');
    auto reply = f.call("mark_announcements_seen", json::object{{"ids", json::array{"x", "x", id64, id65}}});
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    EXPECT_TRUE(reply.value.is_null());
    // A repeated id is stored once, and an id longer than 64 characters is dropped: 64 a's are
    // kept and 65 b's are not.
    EXPECT_EQ(seen(f), (std::vector<std::string>{"x", id64}));

    const auto state_file = f.dir / "app-home" / "state.json";
    // Deleting state.json before marking an already-seen id, and later an empty list, shows that
    // the state is saved even when nothing changed.
    std::filesystem::remove(state_file);
    EXPECT_TRUE(f.call("mark_announcements_seen", json::object{{"ids", json::array{"x"}}}).value.is_null());
    EXPECT_EQ(seen(f), (std::vector<std::string>{"x", id64}));
    EXPECT_TRUE(std::filesystem::exists(state_file));
    std::filesystem::remove(state_file);
    EXPECT_TRUE(f.call("mark_announcements_seen", json::object{{"ids", json::array{}}}).value.is_null());
    EXPECT_TRUE(std::filesystem::exists(state_file));
    // A non-string id is rejected before the command runs.
    EXPECT_EQ(f.call("mark_announcements_seen", json::object{{"ids", json::array{1}}}).kind, Kind::rejected);
}

TEST(SelfTest, HandsOutNoPlanAndDiscardsReports) {
    CommandFixture f;
    // selftest_plan hands out no plan, and a report is accepted but never logged. A report without
    // its line member is rejected.
    EXPECT_TRUE(f.call("selftest_plan").value.is_null());
    auto reply = f.call("selftest_report", json::object{{"line", "step 1 ok"}});
    EXPECT_EQ(reply.kind, Kind::ok);
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_EQ(f.log_text(), "");
    EXPECT_EQ(f.call("selftest_report", json::object{}).kind, Kind::rejected);
}

}  // namespace
}  // namespace vorn::app
