/*
 * Validates and caches the release manifest. fetch_release_manifest uses the cached state and the
 * time of the last attempt to decide whether to go to the network. If it does,
 * fetch_manifest_document streams the body, up to kMaxManifestBytes, through the service's
 * download client, and parse_release_manifest checks the document. The "win-x64" package record
 * goes through read_package, which resolves every address with resolve_release_url, and the mirror
 * goes through parse_mirror_link. The validated result is stored as JSON in
 * service.state.release_manifest and rebuilt on each read by manifest_from_json, always under
 * lock_state.
 */
#include "release/manifest.hpp"

#include "release/download.hpp"
#include "service/log.hpp"
#include "util/address_rules.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

#include <boost/url.hpp>

#include <array>
#include <limits>

namespace vorn::release {
namespace {

// Pairs a host with the drive's display label; parse_mirror_link matches it as an exact host or as
// a parent domain.
struct DriveRow {
    std::string_view host;
    std::string_view label;
};

// One row per host; two services publish under two hosts each.
constexpr std::array<DriveRow, 9> kDrives = {{
    {"pan.quark.cn", "夸克网盘"},
    {"pan.baidu.com", "百度网盘"},
    {"aliyundrive.com", "阿里云盘"},
    {"alipan.com", "阿里云盘"},
    {"123pan.com", "123 云盘"},
    {"123pan.cn", "123 云盘"},
    {"cloud.189.cn", "天翼云盘"},
    {"weiyun.com", "腾讯微云"},
    {"pan.xunlei.com", "迅雷云盘"},
}};

// C0 controls, DEL and the C1 range 0x80-0x9F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Any control character, space or other Unicode white space.
bool has_blank_or_control(std::string_view text) {
    // utf8::next advances pos past each code point, so the loop checks code points rather than
    // bytes.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = utf8::next(text, pos);
        if (is_control(c) || c == 0x20 || utf8::is_white_space(c)) return true;
    }
    return false;
}

bool is_ascii_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// 1 to 40 bytes of ASCII letters, digits, dots and hyphens: "1.2.3-beta" passes, while "1.2 3" and
// an empty string fail.
bool acceptable_version(std::string_view v) {
    if (v.empty() || v.size() > 40) return false;
    for (char c : v) {
        if (!is_ascii_alnum(c) && c != '.' && c != '-') return false;
    }
    return true;
}

// Exactly 64 hex digits, returned lowercased so later digest comparisons see one spelling; 63 or
// 65 characters give none.
std::optional<std::string> normalized_sha256(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    for (char c : hex) {
        if (!is_ascii_hex(c)) return std::nullopt;
    }
    return utf8::ascii_lower(hex);
}

// An unsigned 64-bit JSON integer; doubles (5.0) and negatives are refused.
std::optional<std::uint64_t> as_u64(const json::value& v) {
    if (v.is_uint64()) return v.get_uint64();
    // A value held as a signed integer is accepted when it is not negative.
    if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
    return std::nullopt;
}

// Every member's presence and type, including each URL entry being a string, is checked before any
// value is checked; any failure drops the whole package.
std::optional<ReleasePackage> read_package(const json::value& raw, std::string_view base) {
    if (!raw.is_object()) return std::nullopt;
    const auto& o = raw.get_object();
    const auto* version = json::find(o, "version");
    const auto* file = json::find(o, "file");
    const auto* size = json::find(o, "size");
    const auto* sha = json::find(o, "sha256");
    const auto* urls = json::find(o, "urls");
    if (!version || !file || !size || !sha || !urls) return std::nullopt;
    if (!version->is_string() || !file->is_string() || !sha->is_string() || !urls->is_array()) return std::nullopt;
    const auto bytes = as_u64(*size);
    if (!bytes) return std::nullopt;
    for (const auto& u : urls->get_array()) {
        if (!u.is_string()) return std::nullopt;
    }

    ReleasePackage p;
    p.version = std::string(version->get_string());
    p.file = std::string(file->get_string());
    p.size = *bytes;
    if (!acceptable_version(p.version)) return std::nullopt;
    auto digest = normalized_sha256(sha->get_string());
    if (!digest) return std::nullopt;
    p.sha256 = std::move(*digest);
    // A zero size is refused, as is anything above 8 GiB.
    if (p.size < 1 || p.size > kMaxPackageBytes) return std::nullopt;
    if (!is_acceptable_package_file(p.file)) return std::nullopt;
    // URLs that do not resolve are skipped rather than failing the record. The first
    // kMaxPackageUrls usable ones are kept in manifest order, so seven good URLs keep the first
    // five.
    for (const auto& u : urls->get_array()) {
        if (auto resolved = resolve_release_url(base, u.get_string())) {
            p.urls.push_back(std::move(*resolved));
            if (p.urls.size() == kMaxPackageUrls) break;
        }
    }
    if (p.urls.empty()) return std::nullopt;
    return p;
}

// url must be a string; code may be absent, but when present it must be a string. A malformed code
// string is later dropped by parse_mirror_link without losing the mirror.
std::optional<service::Mirror> read_mirror(const json::value& raw) {
    if (!raw.is_object()) return std::nullopt;
    const auto* url = json::find(raw.get_object(), "url");
    const auto* code = json::find(raw.get_object(), "code");
    if (!url || !url->is_string()) return std::nullopt;
    if (code && !code->is_string()) return std::nullopt;
    return parse_mirror_link(url->get_string(), code ? std::string_view(code->get_string()) : std::string_view());
}

// The cache keeps the validated manifest in the service's JSON slot.
json::value manifest_to_json(const ReleaseManifest& m) {
    json::object o;
    if (m.codex) {
        json::array urls;
        for (const auto& u : m.codex->urls) urls.push_back(json::string(u));
        // Uses the same member names as the manifest record, which manifest_from_json reads back.
        o["codex"] = json::object{{"version", m.codex->version},
                                  {"file", m.codex->file},
                                  {"size", m.codex->size},
                                  {"sha256", m.codex->sha256},
                                  {"urls", std::move(urls)}};
    }
    if (m.mirror) {
        o["mirror"] = json::object{{"label", m.mirror->label}, {"url", m.mirror->url}, {"code", m.mirror->code}};
    }
    return o;
}

// Reads only JSON written by manifest_to_json from validated data, so it fills defaults (empty
// text, size 0) instead of validating again.
ReleaseManifest manifest_from_json(const json::value& v) {
    ReleaseManifest m;
    if (const auto* c = json::find(v, "codex"); c && c->is_object()) {
        ReleasePackage p;
        p.version = std::string(json::string_at(*c, "version").value_or(""));
        p.file = std::string(json::string_at(*c, "file").value_or(""));
        if (const auto* s = json::find(*c, "size")) p.size = as_u64(*s).value_or(0);
        p.sha256 = std::string(json::string_at(*c, "sha256").value_or(""));
        if (const auto* u = json::find(*c, "urls"); u && u->is_array()) {
            for (const auto& url : u->get_array()) {
                if (url.is_string()) p.urls.emplace_back(url.get_string());
            }
        }
        m.codex = std::move(p);
    }
    if (const auto* r = json::find(v, "mirror"); r && r->is_object()) {
        m.mirror = service::Mirror{std::string(json::string_at(*r, "label").value_or("")),
                                   std::string(json::string_at(*r, "url").value_or("")),
                                   std::string(json::string_at(*r, "code").value_or(""))};
    }
    return m;
}

// Every shown caller holds lock_state around this read of the shared state.
std::optional<ReleaseManifest> cached_copy(const service::ServiceState& state) {
    if (!state.release_manifest) return std::nullopt;
    return manifest_from_json(state.release_manifest->value);
}

}  // namespace

std::optional<std::string> resolve_release_url(std::string_view base, std::string_view reference) {
    const std::string_view ref = utf8::trim(reference);
    // Trimmed first; an empty reference, or one over 600 bytes, is refused.
    if (ref.empty() || ref.size() > 600) return std::nullopt;
    if (has_blank_or_control(ref)) return std::nullopt;

    boost::urls::url resolved;
    // "://" anywhere selects absolute parsing; anything else is resolved against the base folder.
    if (ref.find("://") != std::string_view::npos) {
        auto parsed = boost::urls::parse_absolute_uri(ref);
        if (!parsed) return std::nullopt;
        resolved = *parsed;
    } else {
        // A leading slash would replace the base's whole path, so it is refused, like any ".."
        // segment.
        if (ref.front() == '/') return std::nullopt;
        // Only the path part holds segments; a query may carry anything.
        const std::string_view path = ref.substr(0, ref.find_first_of("?#"));
        std::size_t at = 0;
        for (;;) {
            const std::size_t slash = path.find('/', at);
            // Only an exact ".." segment counts: "a/../b" is refused at its second segment, while
            // "a..b/c" passes, and so does "x?p=../y" because the query is not walked.
            if (path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at) == "..") {
                return std::nullopt;
            }
            if (slash == std::string_view::npos) break;
            at = slash + 1;
        }
        std::string folder(base);
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
        folder.push_back('/');
        auto parsed_base = boost::urls::parse_absolute_uri(folder);
        auto parsed_ref = boost::urls::parse_relative_ref(ref);
        if (!parsed_base || !parsed_ref) return std::nullopt;
        if (auto r = boost::urls::resolve(*parsed_base, *parsed_ref, resolved); !r) return std::nullopt;
    }
    if (!resolved.has_authority() || resolved.encoded_host().empty()) return std::nullopt;
    resolved.normalize_scheme();
    if (resolved.encoded_path().empty()) resolved.set_path("/");
    if (!address::https_or_http_local(resolved)) return std::nullopt;
    return std::string(resolved.buffer());
}

std::optional<service::Mirror> parse_mirror_link(std::string_view link, std::string_view code) {
    const std::string_view url = utf8::trim(link);
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme) || url.size() > 500) return std::nullopt;
    if (has_blank_or_control(url)) return std::nullopt;

    std::string_view host = url.substr(scheme.size());
    host = host.substr(0, host.find_first_of("/?#"));
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    host = host.substr(0, host.find(':'));
    const std::string lower_host = utf8::ascii_lower(host);
    if (lower_host.find('.') == std::string::npos) return std::nullopt;

    service::Mirror mirror;
    mirror.url = std::string(url);
    const std::string_view trimmed_code = utf8::trim(code);
    // A code that is not 1-16 ASCII letters or digits after trimming leaves mirror.code empty, but
    // the mirror is still returned.
    bool code_ok = !trimmed_code.empty() && trimmed_code.size() <= 16;
    for (char c : trimmed_code) code_ok = code_ok && is_ascii_alnum(c);
    if (code_ok) mirror.code = std::string(trimmed_code);
    mirror.label = "网盘";
    for (const auto& row : kDrives) {
        if (lower_host == row.host ||
            (lower_host.size() > row.host.size() && lower_host.ends_with(row.host) &&
             lower_host[lower_host.size() - row.host.size() - 1] == '.')) {
            mirror.label = std::string(row.label);
            break;
        }
    }
    return mirror;
}

bool is_windows_device_name(std::string_view file) {
    // Windows reads the part before the first dot (trailing spaces dropped) as the device.
    std::string_view stem = file.substr(0, file.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    // ascii_lower makes the check case-blind: "Con .zip" gives the stem "con" and counts as a
    // device.
    const std::string lower = utf8::ascii_lower(stem);
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
    // The bare "com" or "lpt" is under 4 bytes and is not a device; "com0" fails the digit test
    // below.
    if (lower.size() < 4 || !(lower.starts_with("com") || lower.starts_with("lpt"))) return false;
    const std::string_view digit = std::string_view(lower).substr(3);
    // COM1-9 and LPT1-9, also with the superscript digits Windows counts as device numbers.
    if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
    // The superscript digits are two UTF-8 bytes each, which is why they are compared as whole
    // strings after the size-1 check fails.
    return digit == "\u00b9" || digit == "\u00b2" || digit == "\u00b3";
}

bool is_acceptable_package_file(std::string_view file) {
    // A leading dot is refused, as are empty names, invalid UTF-8 and names over 120 code points.
    if (file.empty() || file.front() == '.') return false;
    if (!utf8::is_valid(file)) return false;
    if (utf8::code_point_count(file) > 120) return false;
    std::size_t pos = 0;
    while (pos < file.size()) {
        const char32_t c = utf8::next(file, pos);
        if (is_control(c) || c == '/' || c == ':' || c == '\\') return false;
    }
    // The extension is ASCII, so only the last four bytes need lowering: no
    // other character lowercases to an ASCII letter of ".zip" or ".dmg".
    if (file.size() < 4) return false;
    const std::string tail = utf8::ascii_lower(file.substr(file.size() - 4));
    // The case is ignored: "Codex.ZIP" passes, "Codex.zip.exe" fails, and "CON.zip" fails on the
    // device check.
    if (tail != ".zip" && tail != ".dmg") return false;
    return !is_windows_device_name(file);
}

Result<ReleaseManifest> parse_release_manifest(std::string_view body, std::string_view release_base) {
    const std::string text = utf8::decode_lossy(body);
    auto parsed = json::parse(text);
    // The body is decoded lossily first, so invalid UTF-8 does not fail here; only unparsable JSON
    // or a non-object document does.
    if (!parsed || !parsed.parsed->is_object()) return fail("server", kManifestFormatError);
    const auto& doc = parsed.parsed->get_object();

    std::uint64_t schema = 0;
    if (const auto* s = json::find(doc, "schema")) {
        auto n = as_u64(*s);
        // schema is optional (default 0), but when present it must be an unsigned integer that
        // fits in 32 bits.
        if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return fail("server", kManifestFormatError);
        schema = *n;
    }
    const json::object* codex = nullptr;
    if (const auto* c = json::find(doc, "codex")) {
        if (!c->is_object()) return fail("server", kManifestFormatError);
        codex = &c->get_object();
    }

    ReleaseManifest manifest;
    // The format checks above run first, so a non-object "codex" fails even under an unknown
    // schema. Any schema other than 1 returns an empty manifest instead of an error.
    if (schema != 1) return manifest;
    if (codex) {
        if (const auto* win = json::find(*codex, "win-x64")) manifest.codex = read_package(*win, release_base);
    }
    if (const auto* m = json::find(doc, "mirror")) manifest.mirror = read_mirror(*m);
    return manifest;
}

Result<ReleaseManifest> fetch_manifest_document(service::Service& service) {
    const std::string base = service.release_base.value_or("");
    auto address = resolve_release_url(base, "codex.json");
    if (!address) return fail("invalid_input", kBadReleaseAddress);

    service::HttpRequest request;
    request.url = *address;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", service.user_agent}};
    request.timeout = std::chrono::seconds(20);

    long status = 0;
    std::string body;
    bool too_large = false;
    // The status callback stops the stream on a non-2xx reply. The chunk callback refuses a chunk
    // that would exceed the cap: with 65,000 bytes held, a 1,000-byte chunk makes 66,000 > 65,536
    // and is not appended.
    auto sent = service.download_client->send_streaming(
        request,
        [&](long s, const service::HeaderList&) {
            status = s;
            return status >= 200 && status <= 299;
        },
        [&](std::string_view chunk) {
            if (body.size() + chunk.size() > kMaxManifestBytes) {
                too_large = true;
                return false;
            }
            body.append(chunk);
            return true;
        });
    if (!sent) return fail(download_network_error(sent.error()));
    // The status is checked before too_large, so a non-2xx reply reports its HTTP code.
    if (status < 200 || status > 299) {
        return fail("server", "下载信息暂时读不到（HTTP " + std::to_string(status) + "）。");
    }
    if (too_large) return fail("server", kManifestFormatError);
    return parse_release_manifest(body, base);
}

std::optional<ReleaseManifest> fetch_release_manifest(service::Service& service, bool force) {
    if (!service.release_base) return std::nullopt;
    // Both are in seconds. Elapsed milliseconds are divided by 1000 in integer arithmetic, so
    // 29,999 ms counts as 29 s and is still "recent".
    constexpr std::int64_t kFresh = 1800;
    constexpr std::int64_t kSpacing = 30;
    {
        auto lock = service.lock_state();
        auto& state = service.state;
        const std::int64_t now = service.clock->steady_millis();
        const bool recent_attempt = state.release_last_attempt && (now - *state.release_last_attempt) / 1000 < kSpacing;
        // With no cache, a recent attempt gives none. With a fresh cache, the copy is returned
        // unless forced with no recent attempt. With a stale cache, a recent attempt returns the
        // stale copy; everything else goes to the network.
        if (!state.release_manifest) {
            if (recent_attempt) return std::nullopt;
        } else if ((now - state.release_manifest->fetched_steady) / 1000 < kFresh) {
            if (!force || recent_attempt) return cached_copy(state);
        } else if (recent_attempt) {
            return cached_copy(state);
        }
    }
    {
        auto lock = service.lock_state();
        // The attempt is recorded before the unlocked network request, so a caller arriving during
        // the request sees it as recent.
        service.state.release_last_attempt = service.clock->steady_millis();
    }

    auto fetched = fetch_manifest_document(service);

    auto lock = service.lock_state();
    if (!fetched) {
        service::append_log_line(service.paths.app_home,
                                 "读下载信息失败 [" + fetched.error().code + "] " + fetched.error().message);
        // A failure keeps the previous cache and its fetch time, so a stale copy keeps being
        // served and retried at most every 30 seconds.
        return cached_copy(service.state);
    }
    // Freshness is later judged only by the steady timestamp; the wall-clock time is stored
    // alongside it.
    service.state.release_manifest =
        service::CachedJson{manifest_to_json(*fetched), service.clock->now_millis(), service.clock->steady_millis()};
    return std::move(*fetched);
}

// Reads only the cache, so it returns none until a fetch has succeeded.
std::optional<service::Mirror> cached_manifest_mirror(service::Service& service) {
    auto lock = service.lock_state();
    auto cached = cached_copy(service.state);
    if (!cached) return std::nullopt;
    return cached->mirror;
}

}  // namespace vorn::release
