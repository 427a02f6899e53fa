// The package and installation commands, in builds that carry the install module.
#if __has_include("install_win/install_task.hpp")
#include "command_fixture.hpp"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using Kind = CommandReply::Kind;

// With no packages found, codex_packages answers an empty array. With no scripted dialog answer,
// choose_codex_package treats the choice as cancelled and replies ok with null, after exactly one
// file dialog with this title.
TEST(InstallCommands, NoPackagesAndACancelledChoice) {
    CommandFixture f;
    EXPECT_EQ(json::write_compact(f.call("codex_packages").value), "[]");
    auto chosen = f.call("choose_codex_package");
    EXPECT_EQ(chosen.kind, Kind::ok);
    EXPECT_TRUE(chosen.value.is_null());
    ASSERT_EQ(f.framework->dialogs().size(), 1u);
    EXPECT_EQ(f.framework->dialogs()[0].title, "选择 Codex 安装包（.zip、.dmg，或已经解开的 ChatGPT）");
}

TEST(InstallCommands, PickingATextFileIsRefusedByThePackageCheck) {
    CommandFixture f;
    auto file = f.dir / "notes.txt";
    std::ofstream(file) << "hello";
    // script_dialog makes the next dialog return this path.
    f.framework->script_dialog(file);
    auto reply = f.call("choose_codex_package");
    EXPECT_EQ(reply.value.at("code"), "invalid_input");
}

// In sandbox mode install_codex refuses before doing any work. It sends no install-progress
// events, sends one state-changed snapshot, and its failure line is the last thing in the log.
TEST(InstallCommands, SandboxRefusalSendsASnapshotAndOneLogLineButNoProgress) {
    CommandFixture f;
    auto reply = f.call("install_codex", json::object{{"path", (f.dir / "Codex.zip").string()}});
    ASSERT_EQ(reply.kind, Kind::error) << json::write_compact(reply.value);
    EXPECT_EQ(reply.value, error_of("sandbox_guard", "沙盒模式不会真的往这台电脑上安装 Codex。"));
    EXPECT_TRUE(f.framework->events("install-progress").empty());
    EXPECT_EQ(f.framework->events("state-changed").size(), 1u);
    EXPECT_TRUE(f.log_text().ends_with("安装 Codex 失败 [sandbox_guard] 沙盒模式不会真的往这台电脑上安装 Codex。\n"))
        << f.log_text();
}

}  // namespace
}  // namespace vorn::app
#endif
