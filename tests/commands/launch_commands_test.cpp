/*
 * Tests launch_codex. Without an installed program it fails with not_found, and the failure is
 * logged under a start or restart label chosen by the restart flag. In sandbox mode, an install it
 * does find is not started. Every call sends a state-changed snapshot.
 */
#include "command_fixture.hpp"
#include "fakes/fake_windows_programs.hpp"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using Kind = CommandReply::Kind;

json::value launch(CommandFixture& f, bool restart) {
    return f.call("launch_codex", json::object{{"restart", restart}}).value;
}

TEST(LaunchCodex, WithoutCodexTheFailureIsLoggedUnderItsLabel) {
    CommandFixture f;
    const auto missing = error_of("not_found", "没有找到 Codex 桌面版，请先安装或手动选择它的位置。");
    EXPECT_EQ(launch(f, false), missing);
    EXPECT_EQ(launch(f, true), missing);
    // Each run still refreshes the window.
    EXPECT_EQ(f.framework->events("state-changed").size(), 2u);
    const std::string log = f.log_text();
    EXPECT_NE(log.find("启动 Codex 失败 [not_found] 没有找到 Codex 桌面版"), std::string::npos) << log;
    EXPECT_NE(log.find("重启 Codex 失败 [not_found] 没有找到 Codex 桌面版"), std::string::npos) << log;
    // The restart member is required, so a call without it is rejected.
    EXPECT_EQ(f.call("launch_codex").kind, Kind::rejected);
}

TEST(LaunchCodex, SandboxModeStartsNothing) {
    CommandFixture f;
    testing::make_codex_folder(f.dir / "Codex", "26.1.0", false);
    {
        // The path is set under lock_state, so the command sees an installed program at the folder
        // made above.
        auto lock = f.service->lock_state();
        f.service->state.launcher_state.codex_app_path = (f.dir / "Codex").string();
    }
    for (bool restart : {false, true}) {
        f.framework->clear();
        // The call succeeds but reports that nothing was started.
        EXPECT_EQ(json::write_compact(launch(f, restart)), R"({"started":false,"message":"沙盒模式：没有真的启动 Codex。"})");
        ASSERT_EQ(f.framework->events("state-changed").size(), 1u);
        EXPECT_EQ(f.framework->events("state-changed")[0].at("codex").at("installed"), true);
    }
    EXPECT_EQ(f.log_text().find("失败"), std::string::npos);
}

}  // namespace
}  // namespace vorn::app
