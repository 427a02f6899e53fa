// Windows-only behaviour that Linux cannot show: wide text in folders and the
// environment, credential sizes, 8.3 names, handle inheritance, the file
// dialog's filter, and Winsock's listener and error texts.
#include "bridge/mod/socket_options.hpp"
#include "codex_app/detect.hpp"
#include "service/atomic_write.hpp"
#include "service/file_read.hpp"
#include "service/known_folders.hpp"
#include "service/launcher_state.hpp"
#include "service/paths.hpp"
#include "fakes/temp_dir.hpp"
#include "util/file_open.hpp"
#include "util/path_text.hpp"
#include "util/program_arguments.hpp"
#include "windows/codex_processes.hpp"
#include "windows/credential_secret_store.hpp"
#include "windows/known_folders.hpp"
#include "windows/shell_open.hpp"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vorn;

namespace {

// Sets an environment variable for one test (wide, as Windows keeps them).
class ScopedEnv {
public:
    ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnv() { ::SetEnvironmentVariableW(name_, nullptr); }

private:
    const wchar_t* name_;
};

}  // namespace

// The configuration tool names the model catalog in config.toml by a path it
// got as UTF-8 text; read with the narrow conversion it came out encoded twice
// ("å¼  ä¸"), and the Codex CLI then stopped with "Path not found".
TEST(WindowsText, TheConfigurationToolWritesAChineseCodexFolderOnceEncoded) {
    vorn::testing::TempDir temp;
    const fs::path user = temp.path() / L"张 三";
    const fs::path codex_home = user / L".codex";
    const fs::path app_home = user / L"启动器";
    wchar_t self[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const fs::path tool = fs::path(self).parent_path().parent_path() / L"vorn-configure.exe";
    ASSERT_TRUE(fs::exists(tool)) << tool;
    const fs::path models_tool = fs::path(self).parent_path() / L"fake_tool.exe";
    ScopedEnv mode(L"FAKE_TOOL_MODE", L"models");
    std::wstring command = L"\"" + tool.wstring() + L"\" codex http://127.0.0.1:9 \"" + codex_home.wstring() +
                           L"\" \"" + app_home.wstring() + L"\" gpt-5.2 sk-vorne2ekey0001 --codex-tool \"" +
                           models_tool.wstring() + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    ::CloseHandle(nul);
    ASSERT_EQ(::WaitForSingleObject(info.hProcess, 120'000), WAIT_OBJECT_0);
    DWORD code = 1;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    ::CloseHandle(info.hThread);
    ASSERT_EQ(code, 0u);

    auto config = service::read_file_bytes(codex_home / L"config.toml");
    ASSERT_TRUE(config && *config);
    const std::string& text = **config;
    EXPECT_NE(text.find("张 三"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xC3"), std::string::npos) << text;  // no byte of UTF-8 read as Latin-1
    EXPECT_NE(text.find("model_catalog_json"), std::string::npos) << text;
}

// The temporary beside a file named in Chinese is named in UTF-8 too, so a
// killed write's leftover is found and cleared (with the narrow conversion
// the name never matched, and the leftover stayed for good).
TEST(WindowsText, AnAbandonedTemporaryOfAChineseFileIsCleared) {
    vorn::testing::TempDir temp;
    const fs::path leftover = temp.path() / L".配置.toml.0123456789ab.tmp";
    { std::ofstream(leftover) << "half"; }
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(2));
    service::remove_abandoned_temporaries(temp.path(), "配置.toml");
    EXPECT_FALSE(fs::exists(leftover));
    ASSERT_TRUE(service::write_file_atomic(temp.path() / L"配置.toml", "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(WindowsText, ChineseHomesAndCodexFolderSurviveARestart) {
    vorn::testing::TempDir temp;
    const fs::path user = temp.path() / L"张三";
    const fs::path codex_home = user / L".codex";
    const fs::path launcher_home = user / L"启动器";
    const fs::path codex_app = user / L"Codex 应用";
    ASSERT_TRUE(fs::create_directories(codex_app));
    ScopedEnv codex_env(L"CODEX_HOME", codex_home.wstring());
    ScopedEnv home_env(L"VORN_LAUNCHER_HOME", launcher_home.wstring());
    ScopedEnv claude_env(L"CLAUDE_CONFIG_DIR", (user / L".claude").wstring());
    const platform::win::ShellKnownFolders folders;

    auto value = service::process_environment()("CODEX_HOME");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, util::path_to_utf8(codex_home));  // UTF-8, not the ANSI code page's question marks

    const auto first = service::resolve_launcher_paths(service::process_environment(), folders);
    EXPECT_EQ(first.codex_home, codex_home);
    EXPECT_EQ(first.app_home, launcher_home);
    EXPECT_EQ(first.claude_home, user / L".claude");
    ASSERT_TRUE(service::ensure_dir(first.app_home).has_value());
    ASSERT_TRUE(service::write_file_atomic(first.codex_home / "config.toml", "model = \"x\"\n").has_value());
    service::LauncherState state;
    state.codex_app_path = util::path_to_utf8(codex_app);
    service::save_state(first.app_home, state);

    // The next start reads everything back from the same folders.
    const auto second = service::resolve_launcher_paths(service::process_environment(), folders);
    ASSERT_EQ(second.app_home, launcher_home);
    const auto loaded = service::load_state(second.app_home);
    ASSERT_TRUE(loaded.codex_app_path.has_value());
    EXPECT_EQ(util::path_from_utf8(*loaded.codex_app_path), codex_app);
    EXPECT_TRUE(fs::is_directory(util::path_from_utf8(*loaded.codex_app_path)));
    auto config = service::read_file_bytes(second.codex_home / "config.toml");
    ASSERT_TRUE(config.has_value() && config->has_value());
    EXPECT_EQ(**config, "model = \"x\"\n");
}

TEST(WindowsText, FilesOpenByTheirWideName) {
    vorn::testing::TempDir temp;
    const fs::path file = temp.path() / L"下载.part";
    std::FILE* out = util::open_file(file, "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("bytes", out);
    std::fclose(out);
    EXPECT_TRUE(fs::exists(file));
    std::FILE* in = util::open_file(file, "rb");
    ASSERT_NE(in, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in), 5u);
    std::fclose(in);
}

TEST(WindowsCredentials, SecretsUpToTheSystemLimitAreKept) {
    const platform::win::CredentialSecretStore store("com.vorn.codexlauncher.test-size");
    const std::string name = "session|https://api.example.test";
    std::string secret(2000, 'x');
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(store.set(name, secret).has_value());
    auto read = store.get(name);
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_EQ(**read, secret);
    EXPECT_FALSE(store.set(name, std::string(5 * 512 + 1, 'y')).has_value());
    EXPECT_TRUE(store.remove(name).has_value());
}

TEST(WindowsPaths, AShortNameMatchesItsLongForm) {
    vorn::testing::TempDir temp;
    const fs::path folder = temp.path() / L"Codex Application Folder";
    ASSERT_TRUE(fs::create_directories(folder / L"app"));
    wchar_t buffer[MAX_PATH * 2] = {};
    const DWORD length = ::GetShortPathNameW((folder / L"app").c_str(), buffer, MAX_PATH * 2);
    ASSERT_GT(length, 0u);
    const fs::path short_form(std::wstring(buffer, length));
    if (short_form.wstring().find(L'~') == std::wstring::npos) GTEST_SKIP() << "no 8.3 names on this volume";
    EXPECT_TRUE(codex_app::same_path(short_form, folder / L"app")) << util::path_to_utf8(short_form);
    EXPECT_EQ(codex_app::path_key(short_form), codex_app::path_key(folder / L"app"));
}

// Runs this test program again as a child, started the way Codex is, with
// these arguments; its exit code, or -1 when it did not end in time.
static int run_self(std::vector<std::string> args) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const platform::win::WinCodexPlatform platform;
    codex_app::SpawnRequest request;
    request.program = fs::path(self);
    request.args = std::move(args);
    auto child = platform.spawn(request);
    if (!child) return -1;
    int code = -1;
    auto state = codex_app::ChildProcess::State::running;
    for (int i = 0; i < 3000 && state == codex_app::ChildProcess::State::running; ++i) {
        state = (*child)->poll(code);
        if (state == codex_app::ChildProcess::State::running) ::Sleep(10);
    }
    return state == codex_app::ChildProcess::State::exited ? code : -1;
}

// The started program's side of the next test: run as a child, it checks
// that the handle its parent named is not open in it.
TEST(WindowsHandles, ChildSide) {
    wchar_t value[32] = {};
    if (::GetEnvironmentVariableW(L"VORN_PROBE_HANDLE", value, 32) == 0) GTEST_SKIP() << "only run as a child";
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value, nullptr, 16)));
    DWORD flags = 0;
    EXPECT_FALSE(::GetHandleInformation(handle, &flags)) << "the parent's inheritable handle reached the child";
}

TEST(WindowsHandles, AStartedProgramInheritsNothingButItsStandardHandles) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE event = ::CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    wchar_t text[32];
    std::swprintf(text, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(event)));
    ScopedEnv probe(L"VORN_PROBE_HANDLE", text);
    const int code = run_self({"--gtest_filter=WindowsHandles.ChildSide"});
    ::CloseHandle(event);
    EXPECT_EQ(code, 0) << "the child saw the handle, or did not end";
}

// The child's side: its last argument, read as a program's arguments are,
// equals the text its parent put in the environment.
TEST(WindowsText, ArgumentsChildSide) {
    auto expected = service::process_environment()("VORN_PROBE_ARGUMENT");
    if (!expected) GTEST_SKIP() << "only run as a child";
    util::ProgramArguments arguments(__argc, __argv);
    ASSERT_GE(arguments.argc(), 2);
    EXPECT_EQ(std::string(arguments.argv()[arguments.argc() - 1]), *expected);
    EXPECT_EQ(arguments.argv()[arguments.argc()], nullptr);
}

TEST(WindowsText, ProgramArgumentsKeepChineseText) {
    const std::string folder = "C:\\Users\\张三\\.codex 文件夹";
    ScopedEnv probe(L"VORN_PROBE_ARGUMENT", L"C:\\Users\\张三\\.codex 文件夹");
    EXPECT_EQ(run_self({"--gtest_filter=WindowsText.ArgumentsChildSide", folder}), 0);
}

TEST(WindowsDialogs, FiltersTakeTheCommandLayersExtensionLists) {
    using platform::win::filter_pattern;
    EXPECT_EQ(filter_pattern({"exe"}), L"*.exe");
    EXPECT_EQ(filter_pattern({"msix", "appx", "zip"}), L"*.msix;*.appx;*.zip");
    EXPECT_EQ(filter_pattern({}), L"*.*");
}

TEST(WindowsSockets, TheBridgeListenerIsExclusiveAndNotInherited) {
    boost::asio::io_context context;
    auto listener = bridge::open_loopback_listener(context, 0);
    ASSERT_TRUE(listener.has_value()) << listener.error();
    const auto port = listener->local_endpoint().port();
    EXPECT_FALSE(bridge::inheritable(listener->native_handle()));

    // Another program asking to share the address is refused.
    SOCKET other = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(other, INVALID_SOCKET);
    BOOL reuse = TRUE;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::closesocket(other);

    // Our own second listener on that port gets the system's text for it.
    auto second = bridge::open_loopback_listener(context, port);
    ASSERT_FALSE(second.has_value());
    EXPECT_FALSE(second.error().empty());
    EXPECT_EQ(second.error().find("Unknown error"), std::string::npos) << second.error();
}

TEST(WindowsSockets, WinsockErrorsHaveTheSystemsText) {
    const boost::system::error_code refused(WSAECONNREFUSED, boost::system::system_category());
    const std::string text = bridge::error_text(refused);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
}
