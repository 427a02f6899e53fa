/*
 * Tests the release-download rules: how mirror share links are labelled, how package addresses are
 * resolved against the release base, which local file names a package may use, and how a manifest
 * document is parsed. Pure parsing functions are checked first through case tables, each row
 * carrying its input and expected outcome. The later tests use ReleaseFixture, which supplies a
 * fake release host, a settable clock, a log and the service. Through these,
 * fetch_release_manifest is checked for request headers, the body size limit, caching and attempt
 * spacing, and the download client for how it follows redirects.
 */
#include "release/manifest.hpp"

#include "release_support.hpp"
#include "util/address_rules.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace vorn::release {
namespace {

using test::ReleaseFixture;

// Sixty lowercase hex digits of one letter: a well-formed sha256 field for cases whose point lies
// elsewhere.
const std::string kSha(64, 'a');

// A known https host picks its label, and an unknown https host still gives a mirror with the
// generic label. A non-https scheme, a scheme written in capitals, a bare local host, or
// whitespace or control characters inside the link give no mirror. A bad code only empties the
// code and keeps the mirror: more than 16 characters, a hyphen, or non-ASCII letters.
TEST(MirrorLink, LinksCodesAndLabels) {
    struct Case {
        const char* link;
        const char* code;
        // nullptr here also means kept_code is never checked for that row.
        const char* label;  // nullptr: no mirror
        // The code expected on the mirror after trimming and checking, e.g. " x1Y2 " becomes
        // "x1Y2".
        const char* kept_code;
    };
    // Host matching ignores case and skips user info and the port. It needs the table host either
    // to be the whole host or to follow a dot and end it, which is why "notpan..." and
    // "...baidu.com.example.org" fall back to the generic label.
    const Case cases[] = {
        {"  https://pan.quark.cn/s/abc123  ", " x1Y2 ", "夸克网盘", "x1Y2"},
        {"https://pan.baidu.com/s/1abc?pwd=1", "", "百度网盘", ""},
        {"https://www.aliyundrive.com/s/xyz", "ab", "阿里云盘", "ab"},
        {"https://www.alipan.com/s/xyz", "ab", "阿里云盘", "ab"},
        {"https://www.123pan.com/s/x", "", "123 云盘", ""},
        {"https://123pan.cn/s/x", "", "123 云盘", ""},
        {"https://cloud.189.cn/t/x", "", "天翼云盘", ""},
        {"https://share.weiyun.com/x", "", "腾讯微云", ""},
        {"https://pan.xunlei.com/s/x", "", "迅雷云盘", ""},
        {"https://user:pw@PAN.Baidu.COM:443/s/x", "", "百度网盘", ""},   // host after "@", before ":", lowered
        {"https://evilpan.baidu.com.example.org/s", "", "网盘", ""},      // a table host inside another host
        {"https://notpan.baidu.com/s", "", "网盘", ""},                   // no dot before the table host
        {"https://files.example.org/codex.zip", "", "网盘", ""},
        {"https://pan.quark.cn/s/x", "12345678901234567", "夸克网盘", ""},  // 17 characters: no code
        {"https://pan.quark.cn/s/x", "ab-cd", "夸克网盘", ""},
        {"https://pan.quark.cn/s/x", "密码", "夸克网盘", ""},
        {"http://pan.quark.cn/s/x", "ab", nullptr, ""},
        {"HTTPS://pan.quark.cn/s/x", "ab", nullptr, ""},
        {"https://localhost/x", "", nullptr, ""},
        {"https://pan.quark.cn/s/a b", "", nullptr, ""},
        {"https://pan.quark.cn/s/a\u3000b", "", nullptr, ""},
        {"https://pan.quark.cn/s/a\x7f", "", nullptr, ""},
        {"", "", nullptr, ""},
    };
    for (const auto& c : cases) {
        auto mirror = parse_mirror_link(c.link, c.code);
        if (!c.label) {
            EXPECT_FALSE(mirror.has_value()) << c.link;
            continue;
        }
        ASSERT_TRUE(mirror.has_value()) << c.link;
        EXPECT_EQ(mirror->label, c.label) << c.link;
        // The stored url is the trimmed link exactly as written; the lowered host is used only to
        // choose the label.
        EXPECT_EQ(mirror->url, utf8::trim(c.link)) << c.link;
        EXPECT_EQ(mirror->code, c.kept_code) << c.link << " / " << c.code;
    }
    // The prefix is 21 characters, so this link is exactly 500 long; the next line's 501-character
    // link is refused.
    const std::string long_link = "https://pan.quark.cn/" + std::string(500 - 21, 'a');
    EXPECT_TRUE(parse_mirror_link(long_link, "").has_value());
    EXPECT_FALSE(parse_mirror_link(long_link + "a", "").has_value());
}

// Relative references are appended to the base after trailing slashes are collapsed. A leading
// slash or any ".." path segment is refused, while ".." inside a longer segment name or in the
// query is kept. An absolute reference must itself pass the https-or-local-http rule, and its
// scheme is written back in lowercase. Outer whitespace is trimmed, but a tab, NBSP, U+0085 or
// space inside refuses the reference. The base must pass the same rule, so an http base resolves
// nothing.
TEST(ReleaseUrl, ResolvesOnlyAllowedAddressesInsideTheBase) {
    struct Case {
        const char* base;
        const char* reference;
        const char* resolved;  // nullptr: none
    };
    const Case cases[] = {
        {"https://dl.example.com/codex", "codex.json", "https://dl.example.com/codex/codex.json"},
        {"https://dl.example.com/codex///", "codex.json", "https://dl.example.com/codex/codex.json"},
        {"https://dl.example.com", "codex.json", "https://dl.example.com/codex.json"},
        {"https://dl.example.com/codex", "win/Codex 1.zip", nullptr},  // a space inside
        {"https://dl.example.com/codex", " win/Codex.zip ", "https://dl.example.com/codex/win/Codex.zip"},
        {"https://dl.example.com/codex", "win/a.zip?sig=1&x=..", "https://dl.example.com/codex/win/a.zip?sig=1&x=.."},
        {"https://dl.example.com/codex", "/codex.json", nullptr},
        {"https://dl.example.com/codex", "../codex.json", nullptr},
        {"https://dl.example.com/codex", "win/../../secret", nullptr},
        {"https://dl.example.com/codex", "win/..", nullptr},
        {"https://dl.example.com/codex", "win/..x/a.zip", "https://dl.example.com/codex/win/..x/a.zip"},
        {"https://dl.example.com/codex", "https://cdn.example.net/a.zip", "https://cdn.example.net/a.zip"},
        {"https://dl.example.com/codex", "HTTPS://cdn.example.net/a.zip", "https://cdn.example.net/a.zip"},
        {"https://dl.example.com/codex", "http://cdn.example.net/a.zip", nullptr},
        {"https://dl.example.com/codex", "http://127.0.0.1:8080/a.zip", "http://127.0.0.1:8080/a.zip"},
        {"https://dl.example.com/codex", "http://localhost/a.zip", "http://localhost/a.zip"},
        {"https://dl.example.com/codex", "ftp://dl.example.com/a.zip", nullptr},
        {"https://dl.example.com/codex", "file:///etc/passwd", nullptr},
        {"https://dl.example.com/codex", "javascript:alert(1)", nullptr},
        {"http://dl.example.com/codex", "codex.json", nullptr},  // the base itself is not allowed
        {"not a url", "codex.json", nullptr},
        {"https://dl.example.com/codex", "", nullptr},
        {"https://dl.example.com/codex", "a\tb.zip", nullptr},
        {"https://dl.example.com/codex", "a\u00a0b.zip", nullptr},
        {"https://dl.example.com/codex", "a\u0085b.zip", nullptr},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_release_url(c.base, c.reference);
        if (!c.resolved) {
            // value_or("") prints whatever address was wrongly produced.
            EXPECT_FALSE(resolved.has_value()) << c.base << " + " << c.reference << " gave " << resolved.value_or("");
        } else {
            EXPECT_EQ(resolved.value_or("<none>"), c.resolved) << c.base << " + " << c.reference;
        }
    }
    // A 601-character reference is refused while 600 still resolves, so the limit sits exactly at
    // 600.
    EXPECT_FALSE(resolve_release_url("https://a.example", std::string(601, 'a')).has_value());
    EXPECT_TRUE(resolve_release_url("https://a.example", std::string(600, 'a')).has_value());
}

TEST(ReleaseUrl, AllowedSchemesAndHosts) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com/x", true},   {"HTTPS://example.com/x", true},   {"http://127.0.0.1:9/x", true},
        {"http://localhost/x", true},      {"http://LOCALHOST/x", true},      {"http://example.com/x", false},
        {"http://127.0.0.2/x", false},     {"http://[::1]/x", false},         {"http://localhost.evil.com/", false},
        {"ftp://example.com/x", false},    {"file:///tmp/x", false},          {"relative/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(address::https_or_http_local(std::string_view(c.url)), c.allowed) << c.url;
        // The download client's redirect rule agrees for a first redirect.
        EXPECT_EQ(service::download_redirect_allowed(c.url, 1), c.allowed) << c.url;
    }
}

// A name is accepted only with a .zip or .dmg extension in any case and a non-empty stem that does
// not start with a dot. It must have no slash, backslash or colon, and no C0 or C1 control
// character. A stem that is a reserved device name is refused, including with a trailing space, a
// superscript digit, or a second extension ("nul.tar.zip"). COM0, COM10, CONSOLE and names that
// only contain a device name pass.
TEST(PackageFile, NamesThatMayBecomeALocalFile) {
    struct Case {
        const char* file;
        bool accepted;
    };
    const Case cases[] = {
        {"Codex-26.1.zip", true},
        {"CODEX.ZIP", true},
        {"codex.dmg", true},
        {"安装包 Codex.zip", true},
        {".zip", false},
        {".hidden.zip", false},
        {"codex.exe", false},
        {"codex.zip.exe", false},
        {"win/codex.zip", false},
        {"win\\codex.zip", false},
        {"c:codex.zip", false},
        {"codex\x01.zip", false},
        {"codex\u0085.zip", false},
        {"zip", false},
        {"", false},
        // Windows device names open a device, whatever their extension and case.
        {"CON.zip", false},
        {"con.zip", false},
        {"Prn.zip", false},
        {"aux.dmg", false},
        {"NUL.zip", false},
        {"nul.tar.zip", false},
        {"COM1.zip", false},
        {"com9.zip", false},
        {"LPT1.zip", false},
        {"lpt9.dmg", false},
        {"CON .zip", false},
        {"COM\u00b9.zip", false},
        {"COM0.zip", true},
        {"COM10.zip", true},
        {"CONSOLE.zip", true},
        {"nully.zip", true},
        {"xcon.zip", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_acceptable_package_file(c.file), c.accepted) << c.file;
    // 116 + 4 = 120 characters is the longest accepted name; 121 is refused.
    EXPECT_TRUE(is_acceptable_package_file(std::string(116, 'a') + ".zip"));
    EXPECT_FALSE(is_acceptable_package_file(std::string(117, 'a') + ".zip"));
    // "包" is three UTF-8 bytes, so this name is 122 bytes but 120 characters and still passes.
    EXPECT_TRUE(is_acceptable_package_file("包" + std::string(115, 'a') + ".zip"));  // characters, not bytes
}

// A manifest with one package record, given as JSON text pieces.
std::string manifest(const std::string& package, const std::string& extra = "") {
    // The first "}" closes the codex object, so extra lands in the top-level object and must begin
    // with a comma.
    return R"({"schema":1,"codex":{"win-x64":)" + package + "}" + extra + "}";
}

// Each argument is raw JSON text, so strings carry their own quotes. The default digest is
// uppercase so that the good case below can show it stored lowercased.
std::string package(const std::string& version = R"("26.1.2")", const std::string& file = R"("Codex.zip")",
                    const std::string& size = "1234", const std::string& sha = "\"" + std::string(64, 'A') + "\"",
                    const std::string& urls = R"(["win/Codex.zip"])") {
    return R"({"version":)" + version + R"(,"file":)" + file + R"(,"size":)" + size + R"(,"sha256":)" + sha +
           R"(,"urls":)" + urls + "}";
}

// Every body here is a valid document, so a bad package record only clears codex rather than
// failing the parse. size must be a JSON integer from 1 to 8 GiB (8589934592 = 8 × 2^30). version
// must be at most 40 bytes with no space, and sha256 a 64-digit hex string. The urls must be a
// string array with at least one address that resolves. Only the win-x64 key is read, and schema
// must be exactly 1.
TEST(ManifestParse, PackageRecordTable) {
    const std::string base = "https://dl.example.com/codex";
    struct Case {
        std::string name;
        std::string body;
        bool has_package;
    };
    // The two remote http entries fail the address rule and are dropped, so five relative ones
    // remain.
    const std::string seven_urls =
        R"(["http://remote.example/a.zip","http://remote.example/b.zip","u1.zip","u2.zip","u3.zip","u4.zip","u5.zip"])";
    const Case cases[] = {
        {"good", manifest(package()), true},
        {"missing urls", manifest(R"({"version":"1","file":"a.zip","size":1,"sha256":")" + kSha + "\"}"), false},
        {"missing version", manifest(R"({"file":"a.zip","size":1,"sha256":")" + kSha + R"(","urls":["a.zip"]})"),
         false},
        {"size as text", manifest(package(R"("1")", R"("a.zip")", "\"5\"")), false},
        {"size as double", manifest(package(R"("1")", R"("a.zip")", "5.0")), false},
        {"size negative", manifest(package(R"("1")", R"("a.zip")", "-5")), false},
        {"size 0", manifest(package(R"("1")", R"("a.zip")", "0")), false},
        {"size 8 GiB", manifest(package(R"("1")", R"("a.zip")", "8589934592")), true},
        {"size over 8 GiB", manifest(package(R"("1")", R"("a.zip")", "8589934593")), false},
        {"sha 63 digits", manifest(package(R"("1")", R"("a.zip")", "1", "\"" + std::string(63, 'a') + "\"")), false},
        {"sha with g", manifest(package(R"("1")", R"("a.zip")", "1", "\"" + std::string(63, 'a') + "g\"")), false},
        {"sha as number", manifest(package(R"("1")", R"("a.zip")", "1", "12")), false},
        {"version with space", manifest(package(R"("1 2")")), false},
        {"version 41 bytes", manifest(package("\"" + std::string(41, '1') + "\"")), false},
        {"version 40 bytes", manifest(package("\"" + std::string(40, '1') + "\"")), true},
        {"file .exe", manifest(package(R"("1")", R"("codex.exe")")), false},
        {"file with slash", manifest(package(R"("1")", R"("a/codex.zip")")), false},
        {"file with colon", manifest(package(R"("1")", R"("c:codex.zip")")), false},
        {"file device name", manifest(package(R"("1")", R"("CON.zip")")), false},
        {"file device name lower", manifest(package(R"("1")", R"("lpt3.zip")")), false},
        {"urls all refused",
         manifest(package(R"("1")", R"("a.zip")", "1", "\"" + kSha + "\"", R"(["/abs.zip","../up.zip"])")), false},
        {"urls empty", manifest(package(R"("1")", R"("a.zip")", "1", "\"" + kSha + "\"", "[]")), false},
        {"url not a string", manifest(package(R"("1")", R"("a.zip")", "1", "\"" + kSha + "\"", R"(["a.zip",1])")),
         false},
        {"seven urls", manifest(package(R"("1")", R"("a.zip")", "1", "\"" + kSha + "\"", seven_urls)), true},
        {"no win-x64", R"({"schema":1,"codex":{"mac-arm64":)" + package() + "}}", false},
        {"unknown architecture only", R"({"schema":1,"codex":{"win-arm64":)" + package() + "}}", false},
        {"win-x64 null", R"({"schema":1,"codex":{"win-x64":null}})", false},
        {"schema 2", R"({"schema":2,"codex":{"win-x64":)" + package() + "}}", false},
        {"no schema", R"({"codex":{"win-x64":)" + package() + "}}", false},
        {"unknown keys ignored", R"({"schema":1,"extra":[1,2],"codex":{"win-x64":)" + package() + "}}", true},
    };
    for (const auto& c : cases) {
        auto parsed = parse_release_manifest(c.body, base);
        // ASSERT, because a record fault that turned into a document error would make every later
        // field check meaningless.
        ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
        EXPECT_EQ(parsed->codex.has_value(), c.has_package) << c.name;
    }

    auto good = parse_release_manifest(manifest(package()), base).value().codex.value();
    EXPECT_EQ(good.version, "26.1.2");
    EXPECT_EQ(good.file, "Codex.zip");
    EXPECT_EQ(good.size, 1234u);
    // The uppercase digest from package() is stored lowercased.
    EXPECT_EQ(good.sha256, std::string(64, 'a'));
    EXPECT_EQ(good.urls, std::vector<std::string>{"https://dl.example.com/codex/win/Codex.zip"});

    auto seven =
        parse_release_manifest(manifest(package(R"("1")", R"("a.zip")", "1", "\"" + kSha + "\"", seven_urls)), base);
    const std::vector<std::string> kept = {base + "/u1.zip", base + "/u2.zip", base + "/u3.zip", base + "/u4.zip",
                                           base + "/u5.zip"};
    EXPECT_EQ(seven.value().codex.value().urls, kept);
}

// Anything that is not an object with an unsigned 32-bit schema, or has trailing non-whitespace,
// fails. So does a codex value that is not an object, even null. All of these give the same
// server-kind error.
TEST(ManifestParse, DocumentErrorsAndMirror) {
    const std::string base = "https://dl.example.com/codex";
    // 4294967296 is 2^32, one past the unsigned 32-bit range.
    const char* broken[] = {
        "",        "not json",  R"("a string")", "[]", R"({"schema":-1})", R"({"schema":4294967296})",
        R"({"schema":"1"})", R"({"schema":1,"codex":[]})", R"({"schema":1,"codex":null})", R"({"schema":1} x)",
    };
    for (const char* body : broken) {
        auto parsed = parse_release_manifest(body, base);
        ASSERT_FALSE(parsed.has_value()) << body;
        EXPECT_EQ(parsed.error(), AppError::make("server", kManifestFormatError)) << body;
    }
    // Trailing whitespace after the object is allowed, unlike the "x" in the broken list.
    EXPECT_TRUE(parse_release_manifest("{\"schema\":1}\n\t ", base).has_value());

    // The mirror must be an object whose url passes parse_mirror_link. A non-string code drops the
    // whole mirror, while a missing code gives an empty one.
    struct MirrorCase {
        std::string mirror;
        std::optional<service::Mirror> expected;
    };
    const MirrorCase mirrors[] = {
        {R"({"url":"https://pan.quark.cn/s/1","code":"ab12"})", service::Mirror{"夸克网盘", "https://pan.quark.cn/s/1", "ab12"}},
        {R"({"url":"https://pan.quark.cn/s/1"})", service::Mirror{"夸克网盘", "https://pan.quark.cn/s/1", ""}},
        {R"({"url":"http://pan.quark.cn/s/1"})", std::nullopt},
        {R"({"url":"https://pan.quark.cn/s/1","code":5})", std::nullopt},
        {R"({"code":"ab"})", std::nullopt},
        {R"("https://pan.quark.cn/s/1")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& m : mirrors) {
        // The mirror is read even when the package record is missing its urls.
        auto parsed = parse_release_manifest(
            R"({"schema":1,"codex":{"win-x64":{"version":"1"}},"mirror":)" + m.mirror + "}", base);
        ASSERT_TRUE(parsed.has_value()) << m.mirror;
        EXPECT_FALSE(parsed->codex.has_value());
        EXPECT_EQ(parsed->mirror, m.expected) << m.mirror;
    }
    // A schema other than 1 drops the mirror as well.
    auto other = parse_release_manifest(R"({"schema":3,"mirror":{"url":"https://pan.quark.cn/s/1"}})", base);
    // With schema 3 the whole manifest compares equal to a default one: no package and no mirror.
    EXPECT_EQ(other.value(), ReleaseManifest{});
}

// The document is read from the release base plus "/codex.json". Its relative urls resolve against
// that base, here the fixture origin plus "/releases".
TEST(ManifestFetch, ReadsTheDocumentFromTheReleaseHost) {
    ReleaseFixture f;
    f.host.put("/releases/codex.json", manifest(package()), "application/json");
    auto got = fetch_release_manifest(*f.service, false);
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->codex.has_value());
    EXPECT_EQ(got->codex->urls, std::vector<std::string>{f.host.origin() + "/releases/win/Codex.zip"});
    const auto requests = f.host.requests_to("/releases/codex.json");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "VornCodexLauncher/9.9.9");
}

// The body is padded with trailing spaces, which the parser accepts, so only its length decides
// the outcome: 65,536 bytes parse and 65,537 fail. The oversize body is reported as the manifest
// format error.
TEST(ManifestFetch, BodySizeLimitAndFailuresAreLogged) {
    struct Case {
        std::size_t padding_to;  // body length
        bool parsed;
    };
    for (const Case c : {Case{65'536, true}, Case{65'537, false}}) {
        ReleaseFixture f;
        std::string body = R"({"schema":1})";
        // After this line the body is exactly padding_to bytes long.
        body += std::string(c.padding_to - body.size(), ' ');
        f.host.put("/releases/codex.json", body, "application/json");
        EXPECT_EQ(fetch_release_manifest(*f.service, false).has_value(), c.parsed) << c.padding_to;
        if (!c.parsed) {
            EXPECT_NE(f.log_text().find("读下载信息失败 [server] " + std::string(kManifestFormatError)), std::string::npos);
        }
    }

    ReleaseFixture f;
    f.host.fixed("/releases/codex.json", 503, {}, "busy");
    EXPECT_FALSE(fetch_release_manifest(*f.service, false).has_value());
    // A non-2xx reply is logged with its HTTP status under the server kind.
    EXPECT_NE(f.log_text().find("读下载信息失败 [server] 下载信息暂时读不到（HTTP 503）。"), std::string::npos);
}

// The clock advances in milliseconds. A failed attempt blocks the next request for 30 s, even a
// forced one. A cache 10 minutes old is still served without a request, while after 31 more
// minutes a plain call asks again. When the host then fails, the old manifest is still returned.
TEST(ManifestFetch, CacheFreshnessAndAttemptSpacing) {
    ReleaseFixture f;
    const std::string path = "/releases/codex.json";
    f.host.fixed(path, 500, {}, "");
    auto requests = [&] { return f.host.requests_to(path).size(); };

    // No cache and a failed first fetch: nothing is asked again for 30 seconds.
    EXPECT_FALSE(fetch_release_manifest(*f.service, false).has_value());
    // At 29,999 ms after the failure, even force=true sends nothing; one more millisecond allows
    // the request.
    f.clock->advance(29'999);
    EXPECT_FALSE(fetch_release_manifest(*f.service, true).has_value());
    EXPECT_EQ(requests(), 1u);
    f.clock->advance(1);
    f.host.put(path, manifest(package()), "application/json");
    const auto first = fetch_release_manifest(*f.service, false);
    ASSERT_TRUE(first && first->codex);
    EXPECT_EQ(requests(), 2u);

    // A 10-minute-old cache is served without a request; force asks again once 30 s passed.
    f.clock->advance(600'000);
    // The cache is ten minutes old here, and non-forced calls return it unchanged.
    EXPECT_EQ(fetch_release_manifest(*f.service, false), first);
    EXPECT_EQ(requests(), 2u);
    f.host.put(path, manifest(package(R"("26.2")")), "application/json");
    const auto forced = fetch_release_manifest(*f.service, true);
    ASSERT_TRUE(forced && forced->codex);
    EXPECT_EQ(forced->codex->version, "26.2");
    EXPECT_EQ(requests(), 3u);
    // Force is also held back by the 30 s spacing and returns the cached result.
    EXPECT_EQ(fetch_release_manifest(*f.service, true), forced);  // within 30 s of the last attempt
    EXPECT_EQ(requests(), 3u);

    // Old cache and the host down: the old manifest is served, the failure logged once per 30 s.
    f.clock->advance(1'860'000);
    f.host.fixed(path, 502, {}, "");
    EXPECT_EQ(fetch_release_manifest(*f.service, false), forced);
    EXPECT_EQ(fetch_release_manifest(*f.service, false), forced);
    // Two calls cost one request: the failed attempt starts a new 30 s pause, and both calls
    // return the stale manifest.
    EXPECT_EQ(requests(), 4u);
    // The cached manifest had no mirror object, so none is reported.
    EXPECT_EQ(cached_manifest_mirror(*f.service), std::nullopt);
}

TEST(ManifestFetch, NoReleaseBaseMeansNoRequest) {
    ReleaseFixture f;
    f.service->release_base.reset();
    // With no base configured, the call fails before any request reaches the host.
    EXPECT_FALSE(fetch_release_manifest(*f.service, true).has_value());
    EXPECT_TRUE(f.host.requests().empty());
    f.service->release_base = "ftp://example.com/";
    EXPECT_FALSE(fetch_release_manifest(*f.service, true).has_value());
    // A base that fails the address rule is logged as an invalid_input error.
    EXPECT_NE(f.log_text().find("读下载信息失败 [invalid_input] 下载处的地址无效。"), std::string::npos);
}

TEST(DownloadRedirects, FollowOnlyAllowedAddressesAndDropCredentialsOnAnotherHost) {
    ReleaseFixture f;
    f.host.put("/real/codex.json", manifest(package()), "application/json");
    // 127.0.0.1 and localhost are different hosts of the same server.
    f.host.redirect("/releases/codex.json", 302, f.host.localhost_origin() + "/real/codex.json");
    auto got = fetch_release_manifest(*f.service, false);
    ASSERT_TRUE(got && got->codex);

    service::HttpRequest request;
    request.url = f.host.origin() + "/releases/codex.json";
    request.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "a=b"}, {"User-Agent", "x"}};
    // Sent directly through the client so that custom headers can be checked after the redirect.
    auto reply = f.service->download_client->send(request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    const auto followed = f.host.requests_to("/real/codex.json");
    ASSERT_FALSE(followed.empty());
    // Authorization and Cookie are removed on a cross-host hop, while other headers such as
    // User-Agent are carried over.
    EXPECT_FALSE(followed.back().has_header("Authorization"));
    EXPECT_FALSE(followed.back().has_header("Cookie"));
    EXPECT_EQ(followed.back().header("User-Agent"), "x");

    // Same host: the credentials may stay.
    f.host.redirect("/same", 307, "/real/codex.json");
    request.url = f.host.origin() + "/same";
    ASSERT_EQ(f.service->download_client->send(request).value().status, 200);
    // A relative Location stays on the same host, so Authorization is resent.
    EXPECT_EQ(f.host.requests_to("/real/codex.json").back().header("Authorization"), "Bearer secret");

    // A redirect to an address the release rule refuses is the answer itself.
    f.host.redirect("/away", 302, "http://example.invalid/codex.json");
    request.url = f.host.origin() + "/away";
    // The target fails the address rule, so the client returns the 302 itself instead of following
    // it.
    EXPECT_EQ(f.service->download_client->send(request).value().status, 302);

    // At most two addresses before a followed redirect: the third hop is not taken.
    f.host.redirect("/hop1", 302, "/hop2");
    f.host.redirect("/hop2", 302, "/hop3");
    f.host.redirect("/hop3", 302, "/real/codex.json");
    // Cleared so that the counts below cover only this chain.
    f.host.clear_requests();
    request.url = f.host.origin() + "/hop1";
    // The redirects from hop1 and hop2 are followed, and hop3's 302 is returned as the reply: hop3
    // is requested once and the final path never.
    EXPECT_EQ(f.service->download_client->send(request).value().status, 302);
    EXPECT_EQ(f.host.requests_to("/hop3").size(), 1u);
    EXPECT_TRUE(f.host.requests_to("/real/codex.json").empty());
}

}  // namespace
}  // namespace vorn::release
