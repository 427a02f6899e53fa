#pragma once
// Stand-ins for the Windows programs the launcher starts (the Codex app and
// the PowerShell interpreter), played by the test program itself: a test
// links its own executable under the program's name, and when the process
// starts under that name it plays the part instead of running tests.
//
// "ChatGPT.exe": writes "fake-codex-started" in its working folder (holding
// "ELECTRON_RUN_AS_NODE=<value>" or "ELECTRON_RUN_AS_NODE unset") and waits
// until it is ended.
//
// "fake-powershell": appends its argument list as one JSON array line to
// $VORN_FAKE_PS_DIR/calls.jsonl, copies the -File script to
// $VORN_FAKE_PS_DIR/<run>.script, and plays $VORN_FAKE_PS_DIR/<run>.json,
// where <run> is "verify" with -VerifyOnly and "install" otherwise:
//   {"result": text written to the -Result file,
//    "log": text appended to the -Log file,
//    "install": {"folder": F, "version": V}  (creates an official-looking Codex in F),
//    "hang": true  (never ends), "exit": code}
#include <filesystem>
#include <string>

namespace vorn::testing {

inline constexpr const char* kFakeCodexName = "ChatGPT.exe";
inline constexpr const char* kFakePowerShellName = "fake-powershell";

// Plays a part when this process was started under one of the names above.
bool play_fake_windows_program();
inline const bool kFakeWindowsProgramChecked = play_fake_windows_program();

// The marker a started fake Codex leaves in its working folder, once it is
// there (the child writes it while it starts; up to 10 s); empty when it never came.
std::string wait_for_marker(const std::filesystem::path& path);

// Places this test program at `path` (a hard link, or a copy) so that it runs under that name.
void link_self_as(const std::filesystem::path& path);

// Makes `folder` look like an installed official Codex of `version`:
// AppxManifest.xml and app/ChatGPT.exe (this test program when `runnable`).
void make_codex_folder(const std::filesystem::path& folder, const std::string& version, bool runnable);

}  // namespace vorn::testing
