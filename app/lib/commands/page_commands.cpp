// Pages opened in the browser, local folders, and the web service's
// announcements.
#include "command_support.hpp"

#include "release/manifest.hpp"
#include "vorn_api/site_status.hpp"
#include "util/encoding.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

#include <algorithm>

namespace vorn::app {

namespace {

// The official page of the Codex desktop app.
constexpr std::string_view kCodexDownloadPage = "https://openai.com/codex/";

bool starts_with_https(std::string_view text) { return text.starts_with("https://"); }

// The address behind a page key, or none when the key is unknown or its page
// is not usable.
std::optional<std::string> page_address(service::Service& svc, std::string_view kind) {
    std::string docs;
    std::optional<service::Mirror> mirror;
    {
        auto lock = svc.lock_state();
        if (const auto& cached = svc.state.site_status.status) {
            if (starts_with_https(cached->docs_link)) docs = cached->docs_link;
        }
    }
    // A mirror from the cached release manifest takes precedence; svc.mirror is used only when
    // none is cached.
    mirror = release::cached_manifest_mirror(svc);
    if (!mirror) mirror = svc.mirror;
    const std::string& origin = svc.origin;
    if (kind == "site") return origin;
    // With no usable cached docs link, the docs key opens the site origin itself.
    if (kind == "docs") return docs.empty() ? origin : docs;
    if (kind == "register") return origin + "/register";
    if (kind == "reset") return origin + "/reset";
    if (kind == "account") return origin + "/console/personal";
    if (kind == "topup") return origin + "/console/topup";
    if (kind == "status") {
        if (!svc.status_url) return std::nullopt;
        std::string_view page = *svc.status_url;
        // Dropping the 11 characters of "/api/status" turns the feed's address into its page
        // address; an address without that ending is used as it is.
        if (page.ends_with("/api/status")) page.remove_suffix(11);
        if (page.size() < 8 || !starts_with_https(page)) return std::nullopt;
        return std::string(page);
    }
    if (kind == "codexDownload") return std::string(kCodexDownloadPage);
    if (kind == "codexMirror") {
        if (mirror && !mirror->url.empty()) return mirror->url;
        return std::nullopt;
    }
    return std::nullopt;
}

// Resolves the page key and hands the address to the framework's opener; success answers null
// JSON.
net::awaitable<CommandResult> open_page(const CommandContext& ctx, const Args& args) {
    std::string kind = args.text("kind");
    auto address = page_address(ctx.svc(), kind);
    if (!address) return ready(fail("invalid_input", "不支持打开这个页面。"));
    if (!ctx.framework->open(*address)) return ready(fail("io", "打不开浏览器。"));
    return ready(json::value(nullptr));
}

const char* announcement_kind(std::string_view type) {
    // Maps a feed type onto one of four known kinds, and any other type onto default; the returned
    // pointer is a string literal, so it stays valid after type goes away.
    for (const char* k : {"ongoing", "success", "warning", "error"}) {
        if (type == k) return k;
    }
    return "default";
}

net::awaitable<CommandResult> announcements(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        auto& svc = ctx.svc();
        auto status = service::get_site_status(svc, false);
        if (!status) return fail(status.error());
        // The seen list is copied under the lock so the loop below runs without holding it.
        std::vector<std::string> seen;
        {
            auto lock = svc.lock_state();
            seen = svc.state.launcher_state.seen_announcements;
        }
        json::array out;
        for (const auto& a : status->announcements) {
            // At most 30 announcements are returned; blank ones are skipped and do not count
            // toward the limit.
            if (out.size() >= 30) break;
            if (utf8::is_blank(a.content)) continue;
            // The id hashes the date, a NUL byte and the content; the separator keeps date "ab"
            // with content "c" apart from date "a" with content "bc", and a change to either field
            // gives a new id.
            std::string material = a.publish_date;
            material.push_back('\0');
            material += a.content;
            std::string id = encoding::sha256_hex(material);
            json::object item;
            item["id"] = id;
            item["date"] = a.publish_date;
            item["content"] = a.content;
            item["extra"] = utf8::is_blank(a.extra) ? json::value(nullptr) : json::value(a.extra);
            item["kind"] = announcement_kind(a.type);
            // An announcement is new when its id is not in the launcher state's seen list.
            item["isNew"] = std::find(seen.begin(), seen.end(), id) == seen.end();
            out.push_back(std::move(item));
        }
        return json::value(std::move(out));
    });
}

}  // namespace

Result<> open_folder(Framework& framework, const std::filesystem::path& folder) {
    std::error_code ec;
    // Creating the folder first lets the open work on first use; a folder that already exists
    // leaves ec clear.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(app_error_from_io(ec));
    if (!framework.open(util::path_to_utf8(folder))) return fail("io", "打不开这个文件夹。");
    return {};
}

void register_page_commands(CommandTable& table) {
    table["open_page"] = open_page;
    table["announcements"] = announcements;
}

}  // namespace vorn::app
