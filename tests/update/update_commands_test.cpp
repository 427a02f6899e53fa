// The self-update commands in the command table: the states they take and a
// front without an updater. Checks against a release host run through
// tools/vorn-command (tests/e2e/update_commands.test.mjs) and the updater's
// own tests (tests/update).
#include "commands/command_fixture.hpp"

#include "update/updater.hpp"

#include <gtest/gtest.h>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using Kind = CommandReply::Kind;

// Before UpdaterConfig and PendingUpdate are registered, each command is rejected with text naming
// the missing shared state. Once both are registered but no UpdaterFacility is, check_update
// answers unsupported and install_update not_found, and nothing is logged.
TEST(UpdateCommands, StatesNotRegisteredAreNamedAndAFrontWithoutUpdaterHasNoSelfUpdate) {
    CommandFixture f;
    auto check = f.call("check_update");
    EXPECT_EQ(check.kind, Kind::rejected);
    EXPECT_EQ(check.value, json::value("command check_update: shared state `source` is not registered"));
    auto install = f.call("install_update");
    EXPECT_EQ(install.kind, Kind::rejected);
    EXPECT_EQ(install.value, json::value("command install_update: shared state `pending` is not registered"));

    // The endpoint is port 1 on loopback. With no facility registered, the check reports
    // unsupported instead of reaching it.
    f.framework->states().manage(std::make_shared<update::UpdaterConfig>(
        update::UpdaterConfig{"http://127.0.0.1:1/latest.json", true}));
    f.framework->states().manage(std::make_shared<update::PendingUpdate>());
    EXPECT_EQ(f.call("check_update").value, error_of("unsupported", "这个版本没有接入自动更新。"));
    EXPECT_EQ(f.call("install_update").value, error_of("not_found", "没有待安装的更新，请先检查更新。"));
    EXPECT_EQ(f.log_text(), "");
}

// A pubkey that cannot be parsed makes the check fail during preparation. The front gets only the
// generic network text, while the log holds the updater's own failure text. The release found
// earlier must stay pending.
TEST(UpdateCommands, AFailedCheckIsLoggedWithTheUpdatersOwnTextAndKeepsThePendingRelease) {
    CommandFixture f;
    auto pending = std::make_shared<update::PendingUpdate>();
    pending->release = update::Release{"0.8.0", "1.0.0", std::nullopt, "http://127.0.0.1:1/pkg", "sig"};
    f.framework->states().manage(std::make_shared<update::UpdaterConfig>(
        update::UpdaterConfig{"http://127.0.0.1:1/latest.json", true}));
    f.framework->states().manage(pending);
    auto facility = std::make_shared<update::UpdaterFacility>();
    facility->settings.pubkey = "not a key";
    facility->env.make_client = [](const service::HttpClientOptions& o) { return service::make_system_http_client(o); };
    // Registered as a pointer to const, which is the form the commands look up.
    f.framework->states().manage(std::shared_ptr<const update::UpdaterFacility>(facility));
    EXPECT_EQ(f.call("check_update").value, error_of("network", "暂时检查不了更新，请稍后再试。"));
    EXPECT_NE(f.log_text().find(" 准备检查更新失败 "), std::string::npos) << f.log_text();
    // The commands share this holder, so it is read under its own mutex.
    std::lock_guard lock(pending->mutex);
    EXPECT_TRUE(pending->release.has_value());
}

}  // namespace
}  // namespace vorn::app
