// The support page's community groups: the QQ group invitation links of the
// site settings, and opening one of them. Only links on the QQ service's
// group-link hosts are listed or opened.
#include "command_support.hpp"

#include "vorn_api/site_status.hpp"
#include "util/utf8.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <array>

namespace vorn::app {

namespace {

// Hosts are compared as whole lower-case strings, so subdomains of these names do not match.
constexpr std::array<std::string_view, 3> kGroupLinkHosts = {"qm.qq.com", "jq.qq.com", "qun.qq.com"};
// At most this many links are listed, counted after filtering and de-duplication.
constexpr std::size_t kMaxCommunityLinks = 4;
// Upper bound, in bytes, on the normalised link.
constexpr std::size_t kMaxLinkBytes = 300;
constexpr std::string_view kLinkUnavailable = "加群链接暂不可用，请稍后重试。";

// The link in its normalised form, or none when it is no acceptable group link.
std::optional<std::string> is_qq_group_url(std::string_view text) {
    // Surrounding whitespace is trimmed before parsing, and any parse failure gives none.
    auto parsed = boost::urls::parse_uri(utf8::trim(text));
    if (!parsed) return std::nullopt;
    const auto& u = *parsed;
    if (!utf8::ascii_iequals(u.scheme(), "https") || !u.has_authority()) return std::nullopt;
    if (u.has_userinfo()) return std::nullopt;
    // Only https links with an authority, no user info and a registered host name pass; IP hosts
    // are refused.
    if (u.host_type() != boost::urls::host_type::name) return std::nullopt;
    const std::string host = utf8::ascii_lower(u.encoded_host());
    if (std::find(kGroupLinkHosts.begin(), kGroupLinkHosts.end(), host) == kGroupLinkHosts.end()) return std::nullopt;
    // A port is allowed only when it is empty or 443, and it is dropped from the result.
    if (u.has_port() && !u.port().empty() && u.port() != "443") return std::nullopt;
    std::string link = "https://" + host;
    link += u.encoded_path().empty() ? std::string_view("/") : std::string_view(u.encoded_path());
    if (u.has_query()) link += "?" + std::string(u.encoded_query());
    if (u.has_fragment()) link += "#" + std::string(u.encoded_fragment());
    if (link.size() > kMaxLinkBytes) return std::nullopt;
    return link;
}

struct CommunityLink {
    std::string name;
    std::string desc;
    std::string url;
};

std::vector<CommunityLink> collect_community_links(const std::vector<service::RawApiInfo>& entries) {
    std::vector<CommunityLink> links;
    for (const auto& e : entries) {
        // Reading stops once four links are kept, so later valid entries are ignored.
        if (links.size() >= kMaxCommunityLinks) break;
        auto url = is_qq_group_url(e.url);
        if (!url) continue;
        bool repeated = false;
        // Links compare in normalised form, so when two spellings give the same link, only the
        // first is kept.
        for (const auto& l : links) repeated = repeated || l.url == *url;
        if (repeated) continue;
        // Names come from the entry's route, trimmed and cut to 40 characters, and an empty name
        // gets a fixed default. Descriptions are cut to 120 characters.
        std::string name(utf8::take_chars(utf8::trim(e.route), 40));
        if (name.empty()) name = "官方 QQ 群";
        links.push_back({std::move(name), std::string(utf8::take_chars(utf8::trim(e.description), 120)), *url});
    }
    return links;
}

net::awaitable<CommandResult> communities(const CommandContext& ctx, const Args&) {
    return blocking(ctx, [ctx]() -> CommandResult {
        json::array out;
        // The links are taken from the site status as it is loaded at the time of the call.
        for (const auto& l : collect_community_links(service::load_site_status(ctx.svc()).api_info)) {
            out.push_back(json::object{{"name", l.name}, {"desc", l.desc}, {"url", l.url}});
        }
        return json::value(std::move(out));
    });
}

net::awaitable<CommandResult> open_community(const CommandContext& ctx, const Args& args) {
    std::string url = args.text("url");
    return blocking(ctx, [ctx, url = std::move(url)]() -> CommandResult {
        auto& svc = ctx.svc();
        // The given url is normalised the same way and must equal one of the links listed now, so
        // only links the site settings currently offer can be opened.
        auto wanted = is_qq_group_url(url);
        const auto links = collect_community_links(service::load_site_status(svc).api_info);
        const CommunityLink* match = nullptr;
        for (const auto& l : links) {
            if (wanted && l.url == *wanted) {
                match = &l;
                break;
            }
        }
        if (!match) return fail("invalid_input", kLinkUnavailable);
        // In a sandbox, the match is confirmed but nothing is opened, and the answer is false.
        if (svc.paths.sandbox) return json::value(false);
        // The answer is true when the framework reports the link as opened.
        if (!ctx.framework->open(match->url)) return fail("io", "打不开浏览器。请用手机 QQ 扫旁边的二维码。");
        return json::value(true);
    });
}

}  // namespace

void register_community_commands(CommandTable& table) {
    table["communities"] = communities;
    table["open_community"] = open_community;
}

}  // namespace vorn::app
