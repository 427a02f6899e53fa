/*
 * Exercises the commands that open the config file and the app's folders through CommandFixture,
 * which runs a command by name and records every open request the fake framework gets. Each test
 * checks the reply and the recorded payload. It then uses set_open_succeeds(false) to get the io
 * error a failed open returns.
 */
#include "command_fixture.hpp"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using Kind = CommandReply::Kind;

TEST(OpenConfigFile, OpensTheSandboxConfigWithTheEditorOnlyWhenItIsAFile) {
    CommandFixture f;
    const auto config = f.dir / "codex-home" / "config.toml";
    const json::value missing = error_of("not_found", "还没有配置文件，请先完成一键配置。");
    // With no file at the path, the not_found reply comes back. The records check below shows that
    // neither this call nor the folder case opened anything.
    EXPECT_EQ(f.call("open_config_file").value, missing);
    std::filesystem::create_directories(config);  // a folder counts as missing
    EXPECT_EQ(f.call("open_config_file").value, missing);
    EXPECT_TRUE(f.framework->records().empty());

    // remove works here because the directory made above is empty. The file written next gives the
    // command a regular file to open.
    std::filesystem::remove(config);
    std::ofstream(config) << "model = \"x\"\n";
    EXPECT_TRUE(f.call("open_config_file").value.is_null());
    auto records = f.framework->records();
    ASSERT_EQ(records.size(), 1u);
    // The payload is the editor command line: "notepad ", then the full config path.
    EXPECT_EQ(records[0].payload, json::value("notepad " + config.string()));
    f.framework->set_open_succeeds(false);
    EXPECT_EQ(f.call("open_config_file").value, error_of("io", "打不开配置文件。"));
}

TEST(OpenFolders, CreateTheFolderAndOpenIt) {
    // Each name gets its own fresh fixture, its folder app-home/<name> and its command
    // open_<name>.
    for (std::string name : {"backups", "logs"}) {
        CommandFixture f;
        const auto folder = f.dir / "app-home" / name;
        // Deleting the folder first shows that the command creates it rather than only opening one
        // that exists.
        std::filesystem::remove_all(folder);
        auto reply = f.call("open_" + name);
        ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
        EXPECT_TRUE(reply.value.is_null());
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        auto records = f.framework->records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(json::write_compact(records[0].payload).find(name), std::string::npos);
        f.framework->set_open_succeeds(false);
        EXPECT_EQ(f.call("open_" + name).value, error_of("io", "打不开这个文件夹。"));
    }
}

}  // namespace
}  // namespace vorn::app
