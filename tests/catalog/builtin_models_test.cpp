// Running the Codex tool for its built-in model list, with stand-in tools
// written as shell scripts.
#include "catalog/builtin_models.hpp"

#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace vorn::catalog {
namespace {
namespace fs = std::filesystem;

fs::path script(const vorn::testing::TempDir& dir, const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    vorn::testing::write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(ListBuiltinModels, TakesOnlyAWholeObjectFromAToolThatSucceeded) {
    vorn::testing::TempDir dir;
    struct Case {
        const char* label;
        const char* body;
        std::optional<std::string> result;
    } cases[] = {
        {"object after blank lines", R"(printf '\n\n  {"models": []}\n')", std::string("\n\n  {\"models\": []}\n")},
        {"exit code 1", R"(printf '{"models": []}'; exit 1)", std::nullopt},
        {"array", R"(printf '[1]')", std::nullopt},
        {"plain text", R"(echo hello)", std::nullopt},
        {"blank", R"(printf '  \n')", std::nullopt},
        {"not UTF-8", R"(printf '{"a": "\377"}')", std::nullopt},
        {"killed by a signal", R"(printf '{}'; kill -9 $$)", std::nullopt},
        {"stderr is not output", R"(echo oops >&2; printf '{}')", std::string("{}")},
    };
    for (const auto& c : cases) {
        const fs::path tool = script(dir, "tool.sh", c.body);
        EXPECT_EQ(list_builtin_models(tool, dir / "home"), c.result) << c.label;
    }
}

TEST(ListBuiltinModels, PassesArgumentsHomeAndNoInput) {
    vorn::testing::TempDir dir;
    const fs::path tool = script(dir, "tool.sh",
                                 R"(read line && exit 3
printf '{"args": "%s", "home": "%s", "other": "%s"}' "$*" "$CODEX_HOME" "$KEEP_ME")");
    ::setenv("KEEP_ME", "kept", 1);
    ::setenv("CODEX_HOME", "/replaced", 1);
    const auto got = list_builtin_models(tool, dir / "codex home");
    ::unsetenv("KEEP_ME");
    ::unsetenv("CODEX_HOME");
    EXPECT_EQ(got, "{\"args\": \"debug models --bundled\", \"home\": \"" + (dir / "codex home").string() +
                       "\", \"other\": \"kept\"}");
    EXPECT_EQ(list_builtin_models(dir / "missing-tool", dir / "home"), std::nullopt);
    vorn::testing::write_file(dir / "not-executable", "#!/bin/sh\nprintf '{}'\n");
    EXPECT_EQ(list_builtin_models(dir / "not-executable", dir / "home"), std::nullopt);
}

// The run stops at the time limit, and the tool is gone afterwards.
TEST(ListBuiltinModels, AToolThatKeepsRunningIsStopped) {
    vorn::testing::TempDir dir;
    const fs::path pid_file = dir / "pid";
    const fs::path tool = script(dir, "tool.sh", "echo $$ > '" + pid_file.string() + "'; printf '{}'; exec sleep 60");
    BuiltinListLimits limits;
    limits.run_limit = std::chrono::milliseconds(300);
    EXPECT_EQ(list_builtin_models(tool, dir / "home", limits), std::nullopt);
    const pid_t pid = std::stoi(vorn::testing::read_file(pid_file));
    EXPECT_NE(::kill(pid, 0), 0);  // stopped and reaped
}

// Output without end is cut at the bound: nothing comes back and memory stays bounded.
TEST(ListBuiltinModels, OutputPastTheBoundGivesNothing) {
    vorn::testing::TempDir dir;
    BuiltinListLimits limits;
    limits.max_output = 64 * 1024;
    const fs::path endless = script(dir, "endless.sh", "printf '{'; exec yes");
    EXPECT_EQ(list_builtin_models(endless, dir / "home", limits), std::nullopt);
    // Exactly at the bound is still read.
    const fs::path exact = script(dir, "exact.sh", "printf '{'; head -c 65534 /dev/zero | tr '\\0' ' '; printf '}'");
    auto got = list_builtin_models(exact, dir / "home", limits);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 64u * 1024u);
}

}  // namespace
}  // namespace vorn::catalog
