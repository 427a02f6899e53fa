/*
 * Tests the package manifest parser and the executable resolution built on it. The parser is
 * covered for tolerant start-tag reading, comment removal, the three text encodings, executable
 * path rules and the file size limit. Folder resolution runs against a fake platform that lists
 * installed packages, for packaged, unpacked and installed folders. Files are written into a
 * temporary directory.
 */
#include "codex_app/codex_exe.hpp"
#include "appx/manifest.hpp"

#include "fakes/fake_codex_platform.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vorn::appx {
namespace {

// This manifest hides a fake Identity inside a comment, escapes an ampersand in Publisher, and
// names the executable with a forward slash, all of which the expected values check.
const std::string kManifest =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\">\n"
    "  <!-- <Identity Name=\"Fake\" Version=\"9\" /> -->\n"
    "  <Identity Name=\"OpenAI.Codex\" Publisher=\"CN=OpenAI &amp; Co\"\n"
    "            Version=\"26.1.2.0\" ProcessorArchitecture=\"x64\"/>\n"
    "  <Applications>\n"
    "    <Application Id=\"App\" Executable=\"app/ChatGPT.exe\" EntryPoint=\"Windows.FullTrustApplication\">\n"
    "    </Application>\n"
    "  </Applications>\n"
    "</Package>\n";

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Only ASCII input is handled: each byte is followed by a zero byte, after the FF FE mark.
std::string utf16le_with_mark(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(StartTag, ReadsAttributesTolerantlyAndRefusesBrokenTags) {
    using Attrs = StartTagAttributes;
    struct Case {
        const char* label;
        const char* text;
        std::optional<Attrs> attrs;
    };
    // The entity case shows that each entity is replaced in a single pass, with &amp; last, so
    // &amp;lt; becomes &lt;. Numeric references such as &#65; stay as they are.
    const Case cases[] = {
        {"closed by a slash", "<Identity Name=\"a\"/>", Attrs{{"Name", "a"}}},
        {"apostrophes, tabs and line breaks", "<Identity\tName = 'a b'\n Version=\"1\">", Attrs{{"Name", "a b"}, {"Version", "1"}}},
        {"a longer element name is skipped", "<Identitys X=\"1\"/><Identity Y=\"2\"/>", Attrs{{"Y", "2"}}},
        {"no attributes", "<Identity>", Attrs{}},
        {"end of text right after the tag", "<Identity Name=\"a\"", Attrs{{"Name", "a"}}},
        {"duplicates stay", "<Identity A=\"1\" A=\"2\"/>", Attrs{{"A", "1"}, {"A", "2"}}},
        {"entities replaced once each, amp last", "<Identity A=\"&amp;lt; &quot;&apos;&gt;&#65;\"/>", Attrs{{"A", "&lt; \"'>&#65;"}}},
        {"missing tag", "<Other A=\"1\"/>", std::nullopt},
        {"needle at end of text", "<Identity", std::nullopt},
        {"attribute without value", "<Identity Name Version=\"1\"/>", std::nullopt},
        {"unquoted value", "<Identity Name=a/>", std::nullopt},
        {"unterminated value", "<Identity Name=\"a/>", std::nullopt},
        {"name with a bracket", "<Identity <X=\"1\"/>", std::nullopt},
        {"only the first occurrence counts", "<Identity Name/><Identity Name=\"b\"/>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(parse_start_tag(c.text, "Identity"), c.attrs);
    }
    // find_attribute returns the first duplicate and compares names case-sensitively.
    EXPECT_EQ(find_attribute({{"A", "1"}, {"A", "2"}}, "A"), "1");
    EXPECT_EQ(find_attribute({{"A", "1"}}, "a"), std::nullopt);
}

TEST(StartTag, CommentsAreRemovedFirst) {
    EXPECT_EQ(strip_xml_comments("a<!-- x -->b<!-->c<!-- open"), "abc");
    EXPECT_EQ(strip_xml_comments("no comment"), "no comment");
    // An Identity that exists only inside a comment leaves none after stripping.
    EXPECT_EQ(parse_appx_manifest("<!-- <Identity Name=\"x\" Version=\"1\"/> --><Application Executable=\"a.exe\"/>"),
              std::nullopt);
}

TEST(AppxManifest, ReadsTheIdentityInEveryEncoding) {
    const AppxIdentity expected{"OpenAI.Codex", "26.1.2.0", "CN=OpenAI & Co", "x64", "App", "app\\ChatGPT.exe"};
    EXPECT_EQ(parse_appx_manifest(kManifest), expected);
    EXPECT_EQ(parse_appx_manifest("\xEF\xBB\xBF" + kManifest), expected);
    EXPECT_EQ(parse_appx_manifest(utf16le_with_mark(kManifest)), expected);

    // These are the values used when attributes are absent: an empty Publisher, a neutral
    // architecture and the Id App.
    const AppxIdentity defaults{"N", "1", "", "neutral", "App", "a.exe"};
    EXPECT_EQ(parse_appx_manifest("<Identity Name=\"N\" Version=\"1\"/><Application Executable=\"a.exe\"/>"), defaults);
}

TEST(AppxManifest, RefusesExecutablesOutsideThePackage) {
    // Each refused path is empty, climbs out with either separator, is absolute or rooted, has a
    // doubled separator, or ends in a separator.
    const char* refused[] = {"", "..\\x.exe", "../x.exe", "C:\\x.exe", "\\x.exe", "/x.exe", "app\\\\x.exe", "app\\"};
    for (const char* exe : refused) {
        const std::string text = std::string("<Identity Name=\"N\" Version=\"1\"/><Application Executable=\"") + exe + "\"/>";
        EXPECT_EQ(parse_appx_manifest(text), std::nullopt) << exe;
    }
    auto dot = parse_appx_manifest("<Identity Name=\"N\" Version=\"1\"/><Application Executable=\"./app/x.exe\"/>");
    ASSERT_TRUE(dot.has_value());
    // A leading ./ is kept, with its slashes turned into backslashes.
    EXPECT_EQ(dot->executable, ".\\app\\x.exe");
    // A missing Name is refused, and so is a missing Executable on the next line.
    EXPECT_EQ(parse_appx_manifest("<Identity Version=\"1\"/><Application Executable=\"a.exe\"/>"), std::nullopt);
    EXPECT_EQ(parse_appx_manifest("<Identity Name=\"N\" Version=\"1\"/><Application Id=\"A\"/>"), std::nullopt);
}

TEST(AppxManifest, FileSizeLimitAndFolders) {
    testing::TempDir dir;
    const std::string head = "<Identity Name=\"N\" Version=\"1\"/><Application Executable=\"a.exe\"/>";
    // The file is exactly kMaxManifestBytes long and is accepted; one byte more is refused, so the
    // limit includes its own value.
    std::string exact = head + std::string(kMaxManifestBytes - head.size(), ' ');
    write_file(dir / "ok" / "AppxManifest.xml", exact);
    EXPECT_TRUE(read_appx_manifest(dir / "ok").has_value());
    write_file(dir / "big" / "AppxManifest.xml", exact + " ");
    EXPECT_EQ(read_appx_manifest(dir / "big"), std::nullopt);
    // A folder named like the manifest counts as no manifest.
    std::filesystem::create_directories(dir / "folder" / "AppxManifest.xml");
    EXPECT_EQ(read_appx_manifest(dir / "folder"), std::nullopt);
    EXPECT_EQ(read_appx_manifest(dir / "missing"), std::nullopt);
}

TEST(CodexExe, ResolvesPackagedInstalledAndUnpackedFolders) {
    testing::TempDir dir;
    testing::FakeCodexPlatform platform;

    // Packaged folder with its manifest and executable; the name test ignores ASCII case.
    std::string lower = kManifest;
    // The package name is 12 characters long and is lower-cased here to show that the name check
    // ignores ASCII case.
    lower.replace(lower.find("OpenAI.Codex"), 12, "openai.codex");
    write_file(dir / "pkg" / "AppxManifest.xml", lower);
    write_file(dir / "pkg" / "app" / "ChatGPT.exe", "MZ");
    EXPECT_EQ(resolve_codex_exe(platform, dir / "pkg"),
              (CodexExe{dir / "pkg" / "app" / "ChatGPT.exe", "26.1.2.0", "App"}));

    // Another package's manifest is refused even with a Codex program beside it.
    std::string other = kManifest;
    other.replace(other.find("OpenAI.Codex"), 12, "Other.App");
    write_file(dir / "other" / "AppxManifest.xml", other);
    write_file(dir / "other" / "ChatGPT.exe", "MZ");
    write_file(dir / "other" / "resources" / "app.asar", "x");
    EXPECT_EQ(resolve_codex_exe(platform, dir / "other"), std::nullopt);

    // Unpacked program: "MZ" decides; a one-byte ChatGPT.exe is skipped for Codex.exe.
    write_file(dir / "unpacked" / "resources" / "app.asar", "x");
    // A file holding only M fails the MZ check, so nothing resolves until a file whose first two
    // bytes are MZ is present.
    write_file(dir / "unpacked" / "ChatGPT.exe", "M");
    EXPECT_EQ(resolve_codex_exe(platform, dir / "unpacked"), std::nullopt);
    write_file(dir / "unpacked" / "Codex.exe", "MZ\x90");
    EXPECT_EQ(resolve_codex_exe(platform, dir / "unpacked"),
              (CodexExe{dir / "unpacked" / "Codex.exe", "", std::nullopt}));
    // The unpacked folder is accepted, and its result compares equal to an empty string.
    EXPECT_EQ(require_official_codex_exe(platform, dir / "unpacked").value(), "");

    // A folder of an installed package, named in another letter case with a trailing slash.
    std::filesystem::create_directories(dir / "Installed");
    // The installed folder has no manifest of its own, so the version comes from the package's
    // full name. The lookup matches despite the different letter case and the trailing slash, and
    // the result keeps that spelling.
    platform.packages = {{"OpenAI.Codex_26.2.0.0_x64__2p2nqsd0c76g0", dir / "Installed"}};
    const auto spelled = std::filesystem::path((dir / "INSTALLED").string() + "/");
    EXPECT_EQ(resolve_codex_exe(platform, spelled), (CodexExe{spelled / "app" / "ChatGPT.exe", "26.2.0.0", "App"}));

    const auto refused = require_official_codex_exe(platform, dir / "nothing");
    ASSERT_FALSE(refused.has_value());
    // A folder that resolves to nothing gives an invalid_input error carrying this message.
    EXPECT_EQ(refused.error(), AppError::make("invalid_input", "选的不是官方 Codex 桌面版。请选择 Codex 文件夹里的 ChatGPT.exe。"));
}

}  // namespace
}  // namespace vorn::appx
