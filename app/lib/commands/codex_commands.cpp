// The Codex app's location, local packages, the release manifest, the
// package download and the installation.
#include "command_support.hpp"

#include "install_win/packages.hpp"
#include "release/download.hpp"
#include "release/manifest.hpp"
#include "codex_app/location.hpp"
#include "service/log.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"
#include "version_order.hpp"

namespace vorn::app {

namespace {

// Answers the snapshot after a location change, also as "state-changed".
CommandResult answer_snapshot(const CommandContext& ctx, Result<> changed) {
    // A failed change answers its error and emits no event. A successful one emits state-changed
    // with a fresh snapshot and answers that same JSON.
    if (!changed) return fail(changed.error());
    return emit_state_changed(ctx);
}

net::awaitable<CommandResult> choose_codex_app(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        auto picked = ctx.framework->pick_file(
            {"选择 Codex 桌面版（Codex 文件夹里的 ChatGPT.exe）", {{"程序", {"exe"}}}});
        // A cancelled picker, with no path, is not an error: the current snapshot is answered and
        // emitted unchanged.
        if (!picked) return answer_snapshot(ctx, {});
        // An empty or relative path is refused before set_codex_app_path is called.
        if (picked->empty() || !picked->is_absolute()) return fail("invalid_input", "选择的位置无效。");
        return answer_snapshot(ctx, service::set_codex_app_path(ctx.svc(), *picked));
    });
}

net::awaitable<CommandResult> clear_codex_app(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        // Clearing stores no path and answers the new snapshot.
        return answer_snapshot(ctx, service::set_codex_app_path(ctx.svc(), std::nullopt));
    });
}

net::awaitable<CommandResult> release_info(const CommandContext& ctx, const Args& args) {
    // force is required and must be a JSON boolean. It goes straight to fetch_release_manifest.
    bool force = args.boolean("force");
    return blocking(ctx, [ctx, force]() -> CommandResult {
        auto& svc = ctx.svc();
        auto manifest = release::fetch_release_manifest(svc, force);
        // The manifest's mirror wins. Without a manifest, or without a mirror in it, the service's
        // own mirror is used, and with neither the answer has mirror null. A failed manifest fetch
        // does not fail the call.
        std::optional<service::Mirror> mirror = manifest ? manifest->mirror : std::nullopt;
        if (!mirror) mirror = svc.mirror;
        auto app = service::detect_codex_app(svc);
        json::object o;
        const release::ReleasePackage* package = manifest && manifest->codex ? &*manifest->codex : nullptr;
        if (package) {
            json::object codex;
            codex["version"] = package->version;
            codex["file"] = package->file;
            codex["sizeBytes"] = package->size;
            o["codex"] = std::move(codex);
        } else {
            o["codex"] = nullptr;
        }
        // codexIsNewer needs a package, an installed app with a known version, and
        // version_is_newer of the package over the installed version. Any missing part gives
        // false.
        o["codexIsNewer"] = package && app.installed && app.version && version_is_newer(package->version, *app.version);
        if (mirror) {
            json::object m;
            m["label"] = mirror->label;
            // An empty mirror code is sent as null.
            m["code"] = mirror->code.empty() ? json::value(nullptr) : json::value(mirror->code);
            o["mirror"] = std::move(m);
        } else {
            o["mirror"] = nullptr;
        }
        return json::value(std::move(o));
    });
}

// A package file as the install page shows it.
json::value package_json(const std::filesystem::path& path, std::uint64_t size, std::string_view source) {
    std::string ext = utf8::ascii_lower(util::path_to_utf8(path.extension()));
    json::object o;
    o["path"] = util::path_to_utf8(path);
    o["name"] = util::path_to_utf8(path.filename());
    o["sizeBytes"] = size;
    // kind is the lower-cased extension without its dot; for example, "Setup.MSIX" gives "msix".
    // No extension, or a bare dot, gives "zip".
    o["kind"] = ext.size() > 1 ? ext.substr(1) : std::string("zip");
    o["source"] = source;
    return o;
}

net::awaitable<CommandResult> download_codex(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        auto& svc = ctx.svc();
        // Each progress callback emits download-progress with the received and total byte counts.
        auto progress = [&ctx](std::uint64_t received, std::uint64_t total) {
            json::object o;
            o["received"] = received;
            o["total"] = total;
            ctx.emit("download-progress", o);
        };
        // The package check runs while the download is still held.
        std::optional<json::value> package;
        // The inspection callback runs inside download_package. Its failure is returned from
        // there, and its JSON is kept to answer with.
        auto path = release::download_package(svc, progress, [&](const std::filesystem::path& file) -> Result<> {
            auto inspected =
                install_win::inspect_codex_package(*svc.codex_platform, file, install_win::PackageSource::downloaded);
            if (!inspected) return fail(inspected.error());
            package = install_win::codex_package_to_json(*inspected);
            return {};
        });
        if (!path) {
            // A cancellation is returned as an error but not logged.
            if (path.error().code != "cancelled") log_failure(svc, "下载 Codex 安装包", path.error());
            return fail(path.error());
        }
        // When the callback produced package JSON, that is the answer. Otherwise a bare file entry
        // is built, with size 0 if the size cannot be read.
        if (package) return *package;
        std::error_code ec;
        auto size = std::filesystem::file_size(*path, ec);
        return package_json(*path, ec ? 0 : size, "downloaded");
    });
}

net::awaitable<CommandResult> cancel_download(const CommandContext& ctx, const Args&) {
    // Only sets the service's download_cancel flag, then answers null at once without waiting for
    // the download to stop.
    ctx.svc().download_cancel.store(true);
    return ready(json::value(nullptr));
}

}  // namespace

void register_codex_commands(CommandTable& table) {
    table["release_info"] = release_info;
    table["download_codex"] = download_codex;
    table["cancel_download"] = cancel_download;
    table["choose_codex_app"] = choose_codex_app;
    table["clear_codex_app"] = clear_codex_app;
}

}  // namespace vorn::app
