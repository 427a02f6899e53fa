/*
 * Lets this test program act as an outside program when started under another file name.
 * play_fake_windows_program reads its own executable's name and, for either known name, runs a
 * part that never returns: one leaves a marker file and waits, the other records its call and
 * plays a JSON scenario from $VORN_FAKE_PS_DIR. link_self_as places the program under such a name,
 * and make_codex_folder builds an install folder around it.
 */
#include "fakes/fake_windows_programs.hpp"

#include "fakes/files.hpp"
#include "util/json.hpp"

#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace vorn::testing {
namespace {

namespace fs = std::filesystem;

// The /proc link names the path this process was started from, so a hard link made by link_self_as
// gives its own name; failure gives an empty path.
fs::path own_executable() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
}

// Arguments are NUL-separated and the first, the program path, is dropped: "x\0-File\0a.ps1\0"
// gives {"-File", "a.ps1"}.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    if (!args.empty()) args.erase(args.begin());
    return args;
}

[[noreturn]] void wait_forever() {
    for (;;) ::pause();
}

void append(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

[[noreturn]] void play_codex() {
    const char* electron = std::getenv("ELECTRON_RUN_AS_NODE");
    // Written aside and renamed, so a reader sees the whole marker or none.
    const fs::path marker = fs::current_path() / "fake-codex-started";
    write_file(marker.string() + ".tmp",
               electron ? "ELECTRON_RUN_AS_NODE=" + std::string(electron) : std::string("ELECTRON_RUN_AS_NODE unset"));
    std::error_code ec;
    fs::rename(marker.string() + ".tmp", marker, ec);
    wait_forever();
}

// The argument after the first `flag`, or empty when the flag is absent or last: {"-Log"} gives
// "".
std::string value_after(const std::vector<std::string>& args, std::string_view flag) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == flag) return args[i + 1];
    }
    return {};
}

[[noreturn]] void play_powershell() {
    const char* dir_text = std::getenv("VORN_FAKE_PS_DIR");
    if (!dir_text) std::_Exit(90);
    const fs::path dir = dir_text;
    const auto args = own_arguments();

    json::array recorded;
    bool verify_only = false;
    for (const auto& a : args) {
        recorded.push_back(json::string(a));
        verify_only = verify_only || a == "-VerifyOnly";
    }
    // One line per run, so calls.jsonl keeps every run in order.
    append(dir / "calls.jsonl", json::write_compact(recorded) + "\n");
    const std::string run = verify_only ? "verify" : "install";
    std::error_code ec;
    fs::copy_file(value_after(args, "-File"), dir / (run + ".script"), fs::copy_options::overwrite_existing, ec);

    auto scenario = json::parse(read_file(dir / (run + ".json")));
    // Exit 91: the scenario is missing, not JSON, or not an object.
    if (!scenario || !scenario.parsed->is_object()) std::_Exit(91);
    const json::value& s = *scenario.parsed;
    // Without -Log the empty path cannot be opened, so nothing is written.
    if (auto log = json::string_at(s, "log")) append(value_after(args, "-Log"), std::string(*log));
    if (const auto* install = json::find(s, "install"); install && install->is_object()) {
        make_codex_folder(std::string(json::string_at(*install, "folder").value_or("")),
                          std::string(json::string_at(*install, "version").value_or("")), false);
    }
    if (auto result = json::string_at(s, "result")) write_file(value_after(args, "-Result"), *result);
    // hang is checked after log, install and result are written, so a test sees them while the
    // process still runs.
    if (json::bool_at(s, "hang").value_or(false)) wait_forever();
    std::_Exit(static_cast<int>(json::int_at(s, "exit").value_or(0)));
}

}  // namespace

std::string wait_for_marker(const fs::path& path) {
    // Up to 1000 polls 10 ms apart, about 10 s; a marker that never came reads as empty, and the
    // rename in play_codex means one that exists is whole.
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) ::usleep(10'000);
    return read_file(path);
}

bool play_fake_windows_program() {
    // Runs from kFakeWindowsProgramChecked during static initialization, before any test; false
    // lets the normal test run go on.
    const std::string name = own_executable().filename().string();
    if (name == kFakeCodexName) play_codex();
    if (name == kFakePowerShellName) play_powershell();
    return false;
}

void link_self_as(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::error_code ec;
    // Never write through an existing link: it may be a running program's file.
    fs::remove(path, ec);
    fs::create_hard_link(own_executable(), path, ec);
    // Hard links fail across file systems; the copy made instead throws if it fails too.
    if (ec) fs::copy_file(own_executable(), path, fs::copy_options::overwrite_existing);
}

void make_codex_folder(const fs::path& folder, const std::string& version, bool runnable) {
    write_file(folder / "AppxManifest.xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\">\n"
               "  <Identity Name=\"OpenAI.Codex\" Publisher=\"CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B\" Version=\"" +
                   version +
                   "\" ProcessorArchitecture=\"x64\"/>\n"
                   "  <Applications>\n"
                   "    <Application Id=\"App\" Executable=\"app\\ChatGPT.exe\" EntryPoint=\"Windows.FullTrustApplication\"/>\n"
                   "  </Applications>\n"
                   "</Package>\n");
    if (runnable) {
        link_self_as(folder / "app" / kFakeCodexName);
    } else {
        std::error_code ec;
        fs::remove(folder / "app" / kFakeCodexName, ec);
        write_file(folder / "app" / kFakeCodexName, "MZ");
    }
}

}  // namespace vorn::testing
