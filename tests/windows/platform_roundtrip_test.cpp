// Round trips of the Windows platform layer, run under Wine by scripts/build-windows.
#include "windows/codex_processes.hpp"
#include "windows/credential_secret_store.hpp"
#include "windows/known_folders.hpp"
#include "windows/shell_open.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// Wraps EXPECT_TRUE so that a failed check prints its name and the reason text. Because it uses
// EXPECT rather than ASSERT, the remaining checks in a helper still run after one fails.
void check(bool ok, const char* name, const std::string& why = {}) { EXPECT_TRUE(ok) << name << ": " << why; }

void credential_store_round_trip() {
    using vorn::platform::win::CredentialSecretStore;
    // Entries are kept per service name. Further down, the same entry name is read under another
    // service to show that the two stay apart.
    const CredentialSecretStore store("com.vorn.codexlauncher.test");
    const std::string name = "session|https://api.example.test";
    const std::string value = R"({"cookie":"c=1; 中文","user_id":42})";

    auto missing = store.get(name);
    // The outer value says the lookup itself worked. An empty inner value is how an absent entry
    // shows, as distinct from an error.
    check(missing.has_value() && !missing->has_value(), "credential get of a missing entry is none");
    // Removing an absent entry must not count as an error, so a clear-up can run whether or not
    // the entry exists.
    check(store.remove(name).has_value(), "credential delete of a missing entry succeeds");
    check(store.set(name, value).has_value(), "credential set");
    auto read = store.get(name);
    // The stored value mixes non-ASCII text with JSON quotes. On a mismatch, the value read, or
    // "(none)" when nothing came back, is printed as the reason.
    check(read.has_value() && read->has_value() && **read == value, "credential get returns the exact bytes",
          read.has_value() && read->has_value() ? **read : std::string("(none)"));
    check(store.set(name, "second").has_value(), "credential set replaces");
    read = store.get(name);
    check(read.has_value() && read->has_value() && **read == "second", "credential replaced value read back");
    const CredentialSecretStore other("com.vorn.other");
    auto isolated = other.get(name);
    check(isolated.has_value() && !isolated->has_value(), "entries of another service stay apart");
    // The first check expects no entry at the start, so this removal is what leaves the next run
    // in its starting state.
    check(store.remove(name).has_value(), "credential delete");
    auto gone = store.get(name);
    check(gone.has_value() && !gone->has_value(), "credential gone after delete");
}

void known_folders_exist() {
    const vorn::platform::win::ShellKnownFolders folders;
    // The error_code overload of is_directory returns false instead of throwing, so a missing or
    // unreadable folder only fails its check.
    std::error_code ec;
    auto local = folders.local_app_data();
    check(local && std::filesystem::is_directory(*local, ec), "local application data folder exists");
    auto profile = folders.profile();
    check(profile && std::filesystem::is_directory(*profile, ec), "profile folder exists");
    auto temp = folders.temp();
    check(temp && std::filesystem::is_directory(*temp, ec), "temporary folder exists");
}

void argument_quoting() {
    using vorn::platform::win::quote_argument;
    check(quote_argument(L"plain") == L"plain", "plain argument unquoted");
    check(quote_argument(L"C:\\Program Files\\a.toml") == L"\"C:\\Program Files\\a.toml\"", "spaces quoted");
    check(quote_argument(L"a\"b") == L"\"a\\\"b\"", "quote escaped");
    check(quote_argument(L"C:\\dir with space\\") == L"\"C:\\dir with space\\\\\"", "trailing backslash doubled");
    // An empty argument becomes a pair of quotes, so it still counts as one argument instead of
    // vanishing from the command line.
    check(quote_argument(L"") == L"\"\"", "empty argument kept");
}

void spawn_and_wait() {
    const vorn::platform::win::WinCodexPlatform platform;
    wchar_t system_dir[MAX_PATH] = {};
    ::GetSystemDirectoryW(system_dir, MAX_PATH);
    vorn::codex_app::SpawnRequest request;
    // cmd.exe is taken from the system directory. "exit 7" is passed as a single argument, so the
    // child ends with code 7.
    request.program = std::filesystem::path(system_dir) / L"cmd.exe";
    request.args = {"/c", "exit 7"};
    auto child = platform.spawn(request);
    check(child.has_value(), "a program starts", child.has_value() ? "" : child.error().kind);
    if (child.has_value()) {
        int code = -1;
        auto state = vorn::codex_app::ChildProcess::State::running;
        // Up to 1000 polls 10 ms apart, which is about ten seconds, before the check gives up with
        // the state still running.
        for (int i = 0; i < 1000 && state == vorn::codex_app::ChildProcess::State::running; ++i) {
            state = (*child)->poll(code);
            if (state == vorn::codex_app::ChildProcess::State::running) ::Sleep(10);
        }
        check(state == vorn::codex_app::ChildProcess::State::exited && code == 7, "its exit code is collected",
              std::to_string(code));
    }
    request.program = std::filesystem::path(system_dir) / L"no-such-program.exe";
    auto missing = platform.spawn(request);
    check(!missing.has_value() && missing.error().kind == "entity not found", "a missing program is not found",
          missing.has_value() ? "started" : missing.error().kind);
    auto processes = platform.process_snapshot();
    check(processes.has_value() && !processes->empty(), "the process table is read");
}

}  // namespace

TEST(WindowsPlatform, CredentialStoreRoundTrip) { credential_store_round_trip(); }
TEST(WindowsPlatform, KnownFoldersExist) { known_folders_exist(); }
TEST(WindowsPlatform, ArgumentQuoting) { argument_quoting(); }
TEST(WindowsPlatform, SpawnAndWait) { spawn_and_wait(); }
