// The Windows install step under Wine: the installer's name in the staging
// folder, and the installer written there and started (the fixture installer
// records its start). Each check prints "ok NAME" or "FAIL NAME: why"; the
// exit status counts the failures.
#include "shell/win/installer_start.hpp"

#include "windows/wide_text.hpp"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using vorn::platform::win::narrow;

namespace {

int failures = 0;

void check(bool ok, const std::string& name, const std::string& why = {}) {
    if (ok) {
        std::printf("ok %s\n", name.c_str());
    } else {
        ++failures;
        std::printf("FAIL %s: %s\n", name.c_str(), why.c_str());
    }
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for the fixture's record; the installer runs on its own.
std::string wait_for_mark(const fs::path& mark) {
    for (int i = 0; i < 300 && !fs::exists(mark); ++i) ::Sleep(50);
    ::Sleep(100);
    return read_file(mark);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    using vorn::shell::win::installer_path;
    using vorn::shell::win::start_installer;
    if (argc < 3) {
        std::printf("usage: installer_start_test FIXTURE_INSTALLER.exe SCRATCH_FOLDER\n");
        return 2;
    }
    const fs::path installer_file(argv[1]);
    const std::string installer = read_file(installer_file);
    const fs::path scratch(argv[2]);
    const fs::path staging = scratch / L"install-staging.noindex";

    const struct {
        const char* version;
        const char* name;
    } names[] = {
        {"0.8.0", "Vorn-0.8.0-setup.exe"},
        {"1.0.0-beta.2+build.7", "Vorn-1.0.0-beta.2+build.7-setup.exe"},
        {"..\\..\\evil", "Vorn-evil-setup.exe"},
        {"../x:y*?\"<>|", "Vorn-xy-setup.exe"},
        {"", "Vorn-update-setup.exe"},
        {"版本", "Vorn-update-setup.exe"},
    };
    for (const auto& row : names) {
        const fs::path got = installer_path(staging, row.version);
        check(got.parent_path() == staging && narrow(got.filename().wstring()) == row.name,
              std::string("installer name for \"") + row.version + "\"", narrow(got.wstring()));
    }

    const fs::path mark = scratch / L"started.txt";
    ::SetEnvironmentVariableW(L"VORN_FIXTURE_INSTALLER_MARK", mark.c_str());
    auto started = start_installer(staging, "0.8.0", installer_file);
    check(started.has_value(), "the installer is written and started", started ? "" : started.error());
    const std::string record = wait_for_mark(mark);
    const std::string expected = narrow(installer_path(staging, "0.8.0").wstring());
    check(record.find("started ") == 0 && record.find("Vorn-0.8.0-setup.exe") != std::string::npos,
          "the installer ran from the staging folder", record + " (expected " + expected + ")");
    check(read_file(installer_path(staging, "0.8.0")) == installer, "the staged installer is the verified package");

    // A second try replaces the file left by the first.
    fs::remove(mark);
    started = start_installer(staging, "0.8.0", installer_file);
    check(started.has_value() && !wait_for_mark(mark).empty(), "a retry replaces the staged installer and starts it",
          started ? "" : started.error());

    // A staging folder that cannot be made is an error, and nothing runs.
    fs::remove(mark);
    { std::ofstream(scratch / L"blocker") << "a file"; }
    started = start_installer(scratch / L"blocker" / L"staging", "0.8.0", installer_file);
    check(!started.has_value(), "a staging folder under a file fails");
    ::Sleep(500);
    check(!fs::exists(mark), "nothing was started after the failure");

    // A package that is not a program cannot be started: the error names that.
    const fs::path text_file = scratch / L"not-a-program.txt";
    { std::ofstream(text_file) << "not a program"; }
    started = start_installer(staging, "0.9.0", text_file);
    check(!started.has_value() && started.error().find("started") != std::string::npos,
          "a package that is no program fails to start", started ? "started" : started.error());

    std::printf("%d failed\n", failures);
    return failures;
}
