/*
 * Installs Codex from a picked offline package in one blocking call guarded by a process-wide
 * flag. install_codex_task checks the sandbox guard and the flag, inspects the package, closes a
 * running Codex and clears the old staging root, then hands a Run to install_steps. install_steps
 * unpacks the MSIX into a fresh staging folder and writes the embedded script beside it. It runs
 * the script once to verify and once to install, then confirms the result through
 * verify_installed_version. On success, staging and a launcher-downloaded package are removed and
 * the launcher state is updated; on failure, staging is removed and a Codex that had been running
 * is started again.
 */
#include "install_win/install_task.hpp"

#include "appx/manifest.hpp"
#include "codex_app/detect.hpp"
#include "codex_app/packages.hpp"
#include "install_win/cleanup.hpp"
#include "install_win/install_script.hpp"
#include "install_win/offline_archive.hpp"
#include "install_win/packages.hpp"
#include "release/download.hpp"
#include "service/atomic_write.hpp"
#include "codex_app/location.hpp"
#include "service/service.hpp"
#include "util/path_text.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace vorn::install_win {
namespace {

namespace fs = std::filesystem;

// Used both when the package is not visible but some Codex is found, and when the found version is
// older than the package.
constexpr std::string_view kNewerInstalledNeedsRestart = "新版本已经装到这台电脑上了，重启电脑（或注销后重新登录）后生效。";

// Set by exchange in install_codex_task and cleared by InstallingFlag, so a second concurrent call
// is refused.
std::atomic<bool> g_installing{false};

struct InstallingFlag {
    // Clears the flag on every return path after it was taken, early failures included.
    ~InstallingFlag() { g_installing.store(false); }
};

// The installed Codex as detection sees it, without a stored folder: the
// service's own candidates when it has them, else the installed packages.
codex_app::CodexAppInfo find_installed(service::Service& service) {
    if (service.isolate_codex) {
        return codex_app::probe_codex_install(*service.codex_platform, std::nullopt, *service.isolate_codex, *service.clock);
    }
    return codex_app::find_codex_install(*service.codex_platform, std::nullopt, *service.clock);
}

bool known_version(const codex_app::CodexAppInfo& app) {
    return app.installed && app.version && !app.version->empty();
}

// trunc replaces a script left behind by an earlier run instead of appending to it.
bool write_bytes(const fs::path& path, const std::string& bytes, std::error_code& ec) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        // errno may be 0 when the stream fails without a system error; EIO is reported then.
        ec = std::error_code(errno ? errno : EIO, std::generic_category());
        return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing first makes a write error show up here, where ec can still report it.
    out.flush();
    if (!out) {
        ec = std::error_code(errno ? errno : EIO, std::generic_category());
        return false;
    }
    return true;
}

// Holds references only, so it must not outlive the arguments of install_codex_task.
struct Run {
    service::Service& service;
    const InstallProgressSink& sink;
    const InstallOptions& options;
    Clock& clock;

    void send(std::string_view step, std::string_view state, std::optional<std::string> note = std::nullopt) const {
        if (sink) sink(InstallProgress{std::string(step), std::string(state), std::move(note)});
    }
};

// Steps 6 to 9: the MSIX, its licence and its manifest; the package version.
Result<std::string> unpack(const fs::path& package, const fs::path& kit, const fs::path& staging) {
    const fs::path msix = kit / "ChatGPT-x64.msix";
    auto main = open_offline_package(package, "ChatGPT-x64.msix", msix, kLargestMsix);
    if (!main) return fail(main.error());
    // An absent entry, or one under kSmallestMsix (50 MiB), is rejected as unofficial; an entry
    // above kLargestMsix (4 GiB) already fails during extraction.
    if (main->missing || main->size < kSmallestMsix) return fail("invalid_input", kNotOfficialPackage);
    // Without its licence the script provisions the package without one.
    (void)open_offline_package(package, "ChatGPT-License.xml", kit / "ChatGPT-License.xml", kLargestSmallEntry);

    // The manifest is pulled out of the extracted MSIX, itself a zip, into a separate peek folder,
    // so nothing extra lands in the kit folder.
    const fs::path peek = staging / "peek";
    if (auto made = service::ensure_dir(peek); !made) return fail(made.error());
    auto manifest = open_offline_package(msix, "AppxManifest.xml", peek / "AppxManifest.xml", kLargestSmallEntry);
    if (!manifest) return fail(manifest.error());
    if (manifest->missing) return fail("invalid_input", kNotOfficialPackage);
    auto identity = appx::read_appx_manifest(peek);
    // Letter case counts here, unlike detection: only OpenAI's own package name.
    if (!identity || identity->name != codex_app::kCodexPackageName) return fail("invalid_input", kNotOfficialPackage);
    return identity->version;
}

Result<InstallResult> install_steps(const Run& run, const fs::path& package, const fs::path& staging,
                                    const fs::path& staging_root) {
    service::Service& service = run.service;
    const fs::path kit = staging / "kit";
    if (auto made = service::ensure_dir(kit); !made) return fail(made.error());

    run.send("unpack", "doing");
    // Each step sends doing, then done with a note or fail; failures in verify and install carry
    // no note.
    auto version = unpack(package, kit, staging);
    if (!version) {
        run.send("unpack", "fail", version.error().message);
        return fail(version.error());
    }
    const std::string new_version = *version;
    run.send("unpack", "done", "版本 " + new_version);

    const fs::path script = kit / kInstallScriptName;
    std::error_code ec;
    // Written just before the runs, so the script executed is the embedded one.
    if (!write_bytes(script, install_script_bytes(), ec)) return fail(app_error_from_io(ec));

    run.send("verify", "doing");
    // First run, with -VerifyOnly and under verify_limit (600 s by default). A script that ran but
    // did not report ok becomes invalid_input, using its message or a fixed text.
    auto verified = run_installer_script(*service.codex_platform, script, staging, "verify", "-VerifyOnly",
                                         run.options.verify_limit, run.clock);
    if (!verified || !verified->ok) {
        run.send("verify", "fail");
        if (!verified) return fail(verified.error());
        return fail("invalid_input",
                    verified->message.empty() ? std::string("安装包没有通过验证，没有安装。") : verified->message);
    }
    run.send("verify", "done", "OpenAI 原版");

    // Read before installing, so the old version can be reported and a downgrade refused.
    const auto before = find_installed(service);
    std::optional<std::string> old_version;
    if (known_version(before)) old_version = *before.version;
    // Only a strictly newer installed version stops the install. For example, installed 26.1.3
    // against package 26.1.2 compares [26,1,3] > [26,1,2] and fails, while equal versions
    // reinstall.
    if (old_version && compare_versions(*old_version, new_version) > 0) {
        run.send("install", "fail");
        return fail("invalid_input", "已经安装的 Codex（" + *old_version + "）比这个安装包（" + new_version + "）新，不需要安装。");
    }

    run.send("install", "doing", "Windows 会弹出一个确认框，请点“是”");
    // Second run, with no switch and under install_limit (2400 s by default); its outcome, failed
    // or not, goes straight to verify_installed_version.
    auto ran = run_installer_script(*service.codex_platform, script, staging, "install", std::nullopt,
                                    run.options.install_limit, run.clock);
    auto installed = verify_installed_version(service, ran, new_version);
    if (!installed) {
        run.send("install", "fail");
        return fail(installed.error());
    }
    std::string note = "已安装";
    if (old_version) note = *old_version == new_version ? "已经装着这个版本" : *old_version + " → " + new_version;
    run.send("install", "done", note);

    // Cleanup after success only; install_codex_task removes staging when a step fails.
    remove_tree_inside(staging, staging_root);
    // A package downloaded by the launcher has served its purpose; others stay where they were.
    remove_file_inside(package, release::download_folder(service));

    // The stored path is cleared when the installed folder, lexically normalised, is one of the
    // detection candidates, and set only for any other place.
    service::update_launcher_state(service, [&](service::ServiceState& all) {
        const auto candidates =
            service.isolate_codex ? *service.isolate_codex : codex_app::codex_install_candidates(*service.codex_platform);
        bool known_place = false;
        for (const auto& c : candidates) known_place = known_place || c.lexically_normal() == installed->folder.lexically_normal();
        auto& state = all.launcher_state;
        if (known_place) {
            state.codex_app_path.reset();
        } else {
            state.codex_app_path = util::path_to_utf8(installed->folder);
        }
    });
    // replaced_version is the version seen before the run, even when it equals the new one.
    return InstallResult{installed->version, util::path_to_utf8(installed->folder), old_version};
}

}  // namespace

// Splits on every dot, so empty pieces count: "1..2" gives [1,0,2], "" gives [0], and "1.2a" gives
// [1,2].
std::vector<std::uint64_t> version_components(std::string_view version) {
    std::vector<std::uint64_t> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t dot = version.find('.', at);
        const std::string_view piece = version.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
        std::uint64_t n = 0;
        bool overflow = false;
        for (char c : piece) {
            if (c < '0' || c > '9') break;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Tested before multiplying: n*10+digit fits exactly when n <= (max-digit)/10. A piece
            // that overflows becomes 0 rather than a clamped value.
            if (n > (UINT64_MAX - digit) / 10) {
                overflow = true;
                break;
            }
            n = n * 10 + digit;
        }
        parts.push_back(overflow ? 0 : n);
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    return parts;
}

int compare_versions(std::string_view a, std::string_view b) {
    const auto x = version_components(a);
    const auto y = version_components(b);
    // Lexicographic vector order makes [1,2] < [1,2,0], so "1.2" is older than "1.2.0".
    if (x < y) return -1;
    if (y < x) return 1;
    return 0;
}

Result<InstalledCodex> verify_installed_version(service::Service& service, const Result<ScriptResult>& outcome,
                                                std::string_view package_version) {
    if (!outcome) return fail(outcome.error());
    if (!outcome->ok) {
        return fail("io", outcome->message.empty() ? std::string("安装没有成功，请再试一次。") : outcome->message);
    }
    // The package installed but is not visible: a Codex that detection still finds gets the
    // restart message, otherwise the message for an account that cannot see it yet.
    if (!outcome->visible) {
        if (find_installed(service).installed) return fail("io", kNewerInstalledNeedsRestart);
        return fail("io", "已经装到这台电脑上了，但当前账号还看不到它。请把电脑重启一次，再打开 Vorn。");
    }
    const auto seen = find_installed(service);
    // An older found version yields the restart message; an unknown version passes on to the next
    // check.
    if (known_version(seen) && compare_versions(*seen.version, package_version) < 0) {
        return fail("io", kNewerInstalledNeedsRestart);
    }
    const auto found = find_installed(service);
    // Success needs both a folder and a known version.
    if (!known_version(found) || !found.folder) {
        return fail("io", "安装程序说装好了，但软件还没找到它。请点“重新检查”；还不行就把电脑重启一次。");
    }
    return InstalledCodex{*found.folder, *found.version};
}

Result<InstallResult> install_codex_task(service::Service& service, const std::string& package_path,
                                         const InstallProgressSink& progress, const InstallOptions& options) {
    // Sandbox mode refuses unless a development build also has VORN_SELFTEST_REAL_INSTALL set to
    // exactly "1".
    if (service.paths.sandbox) {
        const char* real = std::getenv("VORN_SELFTEST_REAL_INSTALL");
        if (!options.development_build || !real || std::string_view(real) != "1") {
            return fail("sandbox_guard", "沙盒模式不会真的往这台电脑上安装 Codex。");
        }
    }
    // The window starts one installation at a time; a second one is refused rather than interleaved.
    if (g_installing.exchange(true)) return fail("invalid_input", "已经在安装了，请稍等。");
    InstallingFlag installing;

    Clock& clock = *service.clock;
    const fs::path package = fs::u8path(package_path);
    // Inspected before anything is closed or deleted, so a bad package leaves a running Codex
    // alone.
    auto inspected = inspect_codex_package(*service.codex_platform, package, PackageSource::picked);
    if (!inspected) return fail(inspected.error());

    const auto app = service::detect_codex_app(service);
    // Needs the folder too, since close_codex_windows acts on it.
    const bool was_running = app.folder && app.running;
    if (was_running) {
        std::vector<std::string> discarded;
        if (auto closed = codex_app::close_codex_windows(*service.codex_platform, *app.folder, discarded, clock);
            !closed) {
            return fail(closed.error());
        }
    }

    const fs::path staging_root = service.paths.app_home / kStagingFolder;
    // The whole root is cleared before each run, and only after it is checked to lie inside
    // app_home, so leftovers do not pile up.
    remove_tree_inside(staging_root, service.paths.app_home);
    const fs::path staging =
        staging_root / (std::to_string(::getpid()) + "-" + std::to_string(std::max<std::int64_t>(0, service.clock->now_millis())));

    const Run run{service, progress, options, clock};
    auto result = install_steps(run, package, staging, staging_root);
    // On failure, staging is removed and a Codex that was closed earlier is started again; the
    // restart's own result is ignored.
    if (!result) {
        remove_tree_inside(staging, staging_root);
        if (was_running) {
            std::vector<std::string> discarded;
            (void)codex_app::restart_codex(*service.codex_platform, service::detect_codex_app(service), false, false,
                                           discarded, clock);
        }
    }
    return result;
}

void prune_install_staging(const fs::path& app_home) {
    // 86'400 seconds is one day, counted back from the filesystem clock's current time.
    prune_old_entries(app_home / kStagingFolder, fs::file_time_type::clock::now(), 86'400);
}

}  // namespace vorn::install_win
