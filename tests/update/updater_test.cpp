/*
 * Tests the self-updater: version order, progress throttling, signature parsing and verification,
 * and the check and install flow against a fake release host on loopback. check_update fetches the
 * manifest, applies the address rules and stores any offered release in PendingUpdate.
 * install_update takes that release and downloads the package into a staging folder under
 * app_home. After verifying the signature, it either replaces program_path and calls restart, or
 * hands the file to start_installer. The fixture's env has a fake clock that advances 40 ms per
 * read, and records progress events and restarts; the log is read back from app_home.
 */
#include "update/minisign.hpp"
#include "update/updater.hpp"

#include "fakes/fake_web_service.hpp"
#include "fakes/files.hpp"
#include "update/minisign_cli.hpp"
#include "fakes/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vorn;
using namespace vorn::update;
using vorn::testing::FakeReply;
namespace fs = std::filesystem;

namespace {

// Parts compare as numbers (0.7.0 < 0.10.0), and a leading "v" is accepted. A pre-release sorts
// below its release, numeric pre-release identifiers sort below alphanumeric ones, and build
// metadata is ignored. Anything but three numeric parts gives nullopt.
TEST(Versions, SemanticOrder) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    } cases[] = {
        {"0.8.0", "0.7.0", 1},       {"0.7.0", "0.7.0", 0},          {"0.7.0", "0.10.0", -1},
        {"v1.0.0", "0.9.9", 1},      {"1.0.0-beta", "1.0.0", -1},    {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-alpha", "1.0.0-1", 1}, {"1.0.0+build7", "1.0.0", 0}, {"1.0", "1.0.0", std::nullopt},
        {"x.y.z", "1.0.0", std::nullopt}, {"", "1.0.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// 1000 is sent. 1050 and 1149 are under 150 ms after it. 1150 is exactly 150 ms later and is sent.
// 1299 is only 149 ms after 1150. 1300 is sent, 1301 is 1 ms later, and 2000 is sent.
TEST(Progress, FirstPieceAlwaysThenAtMostOnePer150Ms) {
    ProgressThrottle throttle;
    std::vector<std::int64_t> sent;
    for (std::int64_t t : {1000, 1050, 1149, 1150, 1299, 1300, 1301, 2000}) {
        if (throttle.should_send(t)) sent.push_back(t);
    }
    EXPECT_EQ(sent, (std::vector<std::int64_t>{1000, 1150, 1300, 2000}));
}

// Two independently generated keys. The cases cover hashed and legacy signatures, a foreign key,
// altered data, a trusted comment naming another version, and one naming no version. All four
// failure cases must be refused.
TEST(Minisign, VerifiesBothSignatureKindsAndRefusesEveryMismatch) {
    vorn::testing::MinisignCli cli, other;
    auto key = parse_minisign_key(cli.config_pubkey());
    ASSERT_TRUE(key) << key.error();
    const std::string package = "new program\n";
    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        bool ok;
    } cases[] = {
        {"hashed", cli.sign(package, "timestamp:1\tfile:vorn\tversion:0.8.0"), package, true},
        {"legacy", cli.sign(package, "version:0.8.0 file:vorn", true), package, true},
        {"other key", other.sign(package, "version:0.8.0"), package, false},
        {"tampered", cli.sign(package, "version:0.8.0"), package + "!", false},
        {"other version", cli.sign(package, "version:0.9.0"), package, false},
        {"no version", cli.sign(package, "timestamp:1"), package, false},
    };
    for (const auto& c : cases) {
        // Signatures are base64-encoded, as the manifest carries them.
        auto signature = parse_minisign_signature(encoding::base64_encode(c.signature));
        ASSERT_TRUE(signature) << c.name << ": " << signature.error();
        auto verified = verify_release(*key, *signature, c.data, "0.8.0");
        EXPECT_EQ(static_cast<bool>(verified), c.ok) << c.name;
        // The same from a file, read piece by piece.
        vorn::testing::TempDir tmp;
        vorn::testing::write_file(tmp / "package", c.data);
        // The file-based check must reach the same verdict as the in-memory one for every case.
        EXPECT_EQ(static_cast<bool>(verify_release_file(*key, *signature, tmp / "package", "0.8.0", 1 << 20)), c.ok)
            << c.name;
    }
}

TEST(Minisign, MalformedInputIsAnErrorNotACrash) {
    // Both parsers must return an error for each input; none may crash.
    for (const char* text : {"", "!!!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKCg==", "untrusted comment: x\nAAAA\n"}) {
        EXPECT_FALSE(parse_minisign_key(text)) << text;
        EXPECT_FALSE(parse_minisign_signature(text)) << text;
    }
}

// A release host on 127.0.0.1 and a program file to replace.
struct UpdateFixture : ::testing::Test {
    // A fresh key per test; SetUp gives its public half to settings.
    vorn::testing::MinisignCli cli;
    vorn::testing::FakeWebService host;
    vorn::testing::TempDir tmp;
    UpdaterSettings settings;
    PendingUpdate pending;
    std::vector<UpdateProgress> events;
    std::vector<std::int64_t> event_times;
    std::vector<fs::path> restarts;
    std::int64_t steady = 0;
    UpdateEnv env;
    // 300011 bytes, enough for several progress pieces and more than the 100000-byte bound used in
    // the bounded-package test.
    const std::string package = std::string(300'000, 'p') + "new program";

    // The program starts as "old program" with owner-only permissions. Tests can then check both
    // the content and that the exec bit survives a replacement.
    void SetUp() override {
        settings.pubkey = cli.config_pubkey();
        env.current_version = "0.7.0";
        env.app_home = tmp / "home";
        env.make_client = [](const service::HttpClientOptions& o) { return service::make_system_http_client(o); };
        env.emit_progress = [this](const UpdateProgress& p) {
            events.push_back(p);
            event_times.push_back(steady);
        };
        // Each read adds 40 ms, so progress events can only be 150 ms apart if the throttle skips
        // reads in between.
        env.steady_millis = [this] { return steady += 40; };
        env.program_path = tmp / "bin" / "vorn";
        env.restart = [this](const fs::path& p) { restarts.push_back(p); };
        vorn::testing::write_file(env.program_path, "old program");
        fs::permissions(env.program_path, fs::perms::owner_all);
    }

    // Sandbox mode is the default, which lets package addresses on loopback through.
    UpdaterConfig config(bool sandbox = true) { return {host.origin() + "/latest.json", sandbox}; }

    // Each call replaces the previous /latest.json route, so a test can change the manifest
    // between checks.
    void serve(const std::string& version, const std::string& url, const std::string& signature,
               json::value notes = "修复若干问题") {
        json::object manifest{{"version", version}, {"notes", notes}, {"pub_date", "2026-12-01T00:00:00Z"}};
        manifest["platforms"] = json::object{{std::string(kPlatformKey), json::object{{"url", url}, {"signature", signature}}}};
        host.on("GET", "/latest.json", FakeReply::json(200, manifest));
    }
    // The signature always covers the fixture's package, whatever body is served, so a different
    // body amounts to tampering.
    void serve_signed(const std::string& comment, const std::string& body) {
        serve("0.8.0", host.origin() + "/vorn-0.8.0", encoding::base64_encode(cli.sign(package, comment)));
        host.on("GET", "/vorn-0.8.0", FakeReply::text(200, body, "application/octet-stream"));
    }
    std::string log() { return vorn::testing::read_file(env.app_home / "logs" / "launcher.log"); }
};

// Without an endpoint, the check answers unsupported at once.
TEST_F(UpdateFixture, NoEndpointMeansNoSelfUpdate) {
    auto result = check_update(settings, UpdaterConfig{std::nullopt, true}, pending, env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::make("unsupported", "这个版本没有接入自动更新。"));
}

TEST_F(UpdateFixture, ANewerReleaseIsOfferedAndRemembered) {
    serve_signed("version:0.8.0", package);
    auto info = check_update(settings, config(), pending, env);
    ASSERT_TRUE(info) << info.error();
    ASSERT_TRUE(*info);
    EXPECT_EQ((*info)->version, "0.8.0");
    EXPECT_EQ((*info)->current, "0.7.0");
    EXPECT_EQ((*info)->notes, "修复若干问题");
    std::lock_guard lock(pending.mutex);
    ASSERT_TRUE(pending.release);
    // The manifest gives no download timeout, so the stored release carries 600 seconds.
    EXPECT_EQ(pending.release->download_timeout_seconds, 600);
}

// Whitespace-only notes become nullopt, and other notes are kept untrimmed. A manifest with the
// same or an older version offers nothing and also clears any pending release.
TEST_F(UpdateFixture, NotesAndOlderVersions) {
    serve("0.8.0", host.origin() + "/p", "sig", " \n\t");
    auto blank = check_update(settings, config(), pending, env);
    ASSERT_TRUE(blank && *blank);
    EXPECT_EQ((*blank)->notes, std::nullopt);
    serve("0.8.0", host.origin() + "/p", "sig", " kept as is ");
    EXPECT_EQ((*check_update(settings, config(), pending, env))->notes, " kept as is ");

    for (const char* version : {"0.7.0", "0.6.9"}) {
        serve(version, host.origin() + "/p", "sig");
        auto none = check_update(settings, config(), pending, env);
        ASSERT_TRUE(none) << version;
        EXPECT_FALSE(*none) << version;
        std::lock_guard lock(pending.mutex);
        EXPECT_FALSE(pending.release) << "a check offering nothing empties the holder";
    }
}

// Outside sandbox mode only https is accepted. In sandbox mode only loopback hosts are accepted. A
// rejected address is not an error: the check succeeds with no offer and logs why.
TEST_F(UpdateFixture, PackageAddressRules) {
    struct Case {
        bool sandbox;
        std::string url;
        bool offered;
    } cases[] = {
        {false, "http://127.0.0.1:9/vorn", false},  // plain http outside sandbox mode
        {false, "https://rel.example.com/vorn", true},
        {true, "http://localhost:9/vorn", true},
        {true, "https://rel.example.com/vorn", false},  // sandbox: loopback hosts only
    };
    for (const auto& c : cases) {
        serve("0.8.0", c.url, "sig");
        auto info = check_update(settings, config(c.sandbox), pending, env);
        ASSERT_TRUE(info) << c.url;
        EXPECT_EQ(info->has_value(), c.offered) << c.url;
    }
    EXPECT_NE(log().find("检查更新：更新包的地址不合规矩，已忽略"), std::string::npos) << log();
}

// A server error, invalid JSON and a manifest without this platform all fail as network. The
// release from the first successful check stays pending.
TEST_F(UpdateFixture, AFailedCheckKeepsThePendingRelease) {
    serve_signed("version:0.8.0", package);
    ASSERT_TRUE(check_update(settings, config(), pending, env));
    for (auto reply : {FakeReply::text(500, "down"), FakeReply::text(200, "{not json"),
                       FakeReply::json(200, json::object{{"version", "0.9.0"}, {"platforms", json::object{}}})}) {
        host.on("GET", "/latest.json", reply);
        auto result = check_update(settings, config(), pending, env);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), AppError::make("network", "暂时检查不了更新，请稍后再试。"));
        std::lock_guard lock(pending.mutex);
        EXPECT_TRUE(pending.release);
    }
    EXPECT_NE(log().find("检查更新失败 "), std::string::npos) << log();
}

TEST_F(UpdateFixture, InstallBeforeAnyCheckIsNotFound) {
    auto result = install_update(settings, pending, env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::make("not_found", "没有待安装的更新，请先检查更新。"));
}

// A program path inside an AppTranslocation folder is refused before anything is downloaded, and
// the release stays pending.
TEST_F(UpdateFixture, AProgramInAQuarantineFolderIsNotReplaced) {
    serve_signed("version:0.8.0", package);
    ASSERT_TRUE(check_update(settings, config(), pending, env));
    host.clear_requests();
    env.program_path = tmp / "AppTranslocation" / "1A2B" / "vorn";
    auto result = install_update(settings, pending, env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              AppError::make("io", "请先把 Vorn 拖进“应用程序”文件夹，从那里重新打开，再来更新。"));
    EXPECT_TRUE(host.requests_to("/vorn-0.8.0").empty());
    std::lock_guard lock(pending.mutex);
    EXPECT_TRUE(pending.release.has_value());
}

// On success the program holds the new bytes, keeps its exec bit and is restarted from the same
// path, and the pending release is cleared. The first event is downloading with the announced
// total; the last is installing with nothing received and no total.
TEST_F(UpdateFixture, AValidReleaseReplacesTheProgramAndRestartsIt) {
    serve_signed("timestamp:1\tversion:0.8.0", package);
    ASSERT_TRUE(check_update(settings, config(), pending, env));
    auto result = install_update(settings, pending, env);
    ASSERT_TRUE(result) << result.error();

    EXPECT_EQ(vorn::testing::read_file(env.program_path), package);
    EXPECT_TRUE((fs::status(env.program_path).permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(restarts, std::vector<fs::path>{env.program_path});
    EXPECT_NE(log().find("已更新到 0.8.0，重新打开"), std::string::npos);
    {
        std::lock_guard lock(pending.mutex);
        EXPECT_FALSE(pending.release);
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().phase, "downloading");
    EXPECT_EQ(events.front().total, package.size());
    EXPECT_EQ(events.back().phase, "installing");
    EXPECT_EQ(events.back().received, 0u);
    EXPECT_EQ(events.back().total, std::nullopt);
    // Every piece asks the clock (40 ms apart here): downloading events are
    // at least 150 ms apart after the first.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_GE(events[i].received, events[i - 1].received);
        EXPECT_GE(event_times[i] - event_times[i - 1], 150);
    }
}

// Every bad signature gives invalid_input, even on retry. The old program stays, the release stays
// pending and no restart happens.
TEST_F(UpdateFixture, BadSignaturesAreRefusedAndTheProgramStays) {
    vorn::testing::MinisignCli stranger;
    struct Case {
        const char* name;
        std::string signature;
        std::string body;
    } cases[] = {
        {"wrong key", stranger.sign(package, "version:0.8.0"), package},
        {"tampered package", cli.sign(package, "version:0.8.0"), package.substr(1) + "X"},
        {"another version", cli.sign(package, "version:0.9.0"), package},
    };
    for (const auto& c : cases) {
        serve("0.8.0", host.origin() + "/vorn-0.8.0", encoding::base64_encode(c.signature));
        host.on("GET", "/vorn-0.8.0", FakeReply::text(200, c.body, "application/octet-stream"));
        ASSERT_TRUE(check_update(settings, config(), pending, env)) << c.name;
        for (int attempt = 0; attempt < 2; ++attempt) {  // a retry without a new check fails the same way
            auto result = install_update(settings, pending, env);
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), AppError::make("invalid_input", kSignatureMessage)) << c.name;
        }
        EXPECT_EQ(vorn::testing::read_file(env.program_path), "old program") << c.name;
        std::lock_guard lock(pending.mutex);
        EXPECT_TRUE(pending.release) << c.name;
    }
    EXPECT_TRUE(restarts.empty());
    EXPECT_NE(log().find("安装更新失败 "), std::string::npos);
}

// A package past the bound is stopped as it arrives (announced or not), and
// no outcome leaves the downloaded file behind.
TEST_F(UpdateFixture, ThePackageIsBoundedAndItsFileNeverStays) {
    serve_signed("version:0.8.0", package);
    // Every case, including success, must leave this folder empty.
    const fs::path staging = env.app_home / std::string(kPackageStaging);
    // Withholds the announced length, so the size can only be caught by counting bytes as they
    // arrive.
    auto unannounced = [](std::string body) {
        auto reply = FakeReply::text(200, std::move(body), "application/octet-stream");
        reply.mode = FakeReply::Mode::unannounced;
        return reply;
    };
    struct Case {
        const char* name;
        FakeReply reply;
        std::uint64_t bound;
        std::optional<AppError> error;
        // 300011 announced bytes exceed the 100000 bound and are refused from the header.
        // Unannounced, the download stops once it passes 100000. Within the bound, a package with
        // an extra byte fails the signature. A bound equal to the package size is accepted.
        const char* logged;
    } cases[] = {
        {"announced past the bound", FakeReply::text(200, package, "application/octet-stream"), 100'000,
         AppError::make("network", kDownloadFailedMessage), "the package announces 300011 bytes"},
        {"unannounced past the bound", unannounced(package), 100'000, AppError::make("network", kDownloadFailedMessage),
         "the package is longer than the 100000 bytes accepted"},
        {"unannounced and refused", unannounced(package + "x"), kMaxPackageBytes,
         AppError::make("invalid_input", kSignatureMessage), "signature does not match"},
        {"unannounced within the bound", unannounced(package), package.size(), std::nullopt, "已更新到 0.8.0"},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(check_update(settings, config(), pending, env)) << c.name;
        host.on("GET", "/vorn-0.8.0", c.reply);
        // Each case sets its own bound; the last one uses exactly the package size.
        env.max_package_bytes = c.bound;
        auto result = install_update(settings, pending, env);
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), *c.error) << c.name;
            EXPECT_EQ(vorn::testing::read_file(env.program_path), "old program") << c.name;
        } else {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(vorn::testing::read_file(env.program_path), package) << c.name;
        }
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.name << "\n" << log();
        EXPECT_TRUE(fs::is_empty(staging)) << c.name;
    }
}

// Where the package is the release's installer (Windows) it is started once
// verified, never copied over the program; a refused signature or a failed
// start leaves the release pending.
TEST_F(UpdateFixture, AnInstallerPackageIsStartedOnlyOnceVerified) {
    // The stub records the version and the verified file's content, and returns whatever outcome
    // holds at call time.
    std::vector<std::pair<std::string, std::string>> started;  // version, package
    Expected<void, std::string> outcome{};
    env.start_installer = [&](const Release& release, const fs::path& package_file, const fs::path&) {
        started.emplace_back(release.version, vorn::testing::read_file(package_file));
        return outcome;
    };

    serve_signed("version:0.8.0", package);
    ASSERT_TRUE(check_update(settings, config(), pending, env));
    // A verified installer is started once with the package bytes. The program file is not touched
    // and restart is never called.
    ASSERT_TRUE(install_update(settings, pending, env));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, "0.8.0");
    EXPECT_EQ(started[0].second, package);
    EXPECT_EQ(vorn::testing::read_file(env.program_path), "old program");
    EXPECT_TRUE(restarts.empty());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().phase, "installing");

    // A foreign signature is refused before the installer is started.
    started.clear();
    vorn::testing::MinisignCli stranger;
    serve("0.8.0", host.origin() + "/vorn-0.8.0", encoding::base64_encode(stranger.sign(package, "version:0.8.0")));
    ASSERT_TRUE(check_update(settings, config(), pending, env));
    auto refused = install_update(settings, pending, env);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AppError::make("invalid_input", kSignatureMessage));
    EXPECT_TRUE(started.empty());

    serve_signed("version:0.8.0", package);
    ASSERT_TRUE(check_update(settings, config(), pending, env));
    // A failed start becomes io with kInstallFailedMessage. The installer's own text goes to the
    // log, and the release stays pending.
    outcome = unexpected(std::string("the installer could not be started: 拒绝访问。"));
    auto failed = install_update(settings, pending, env);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AppError::make("io", kInstallFailedMessage));
    EXPECT_NE(log().find("安装更新失败 the installer could not be started: 拒绝访问。"), std::string::npos);
    std::lock_guard lock(pending.mutex);
    EXPECT_TRUE(pending.release);
}

// A 404 for the package is reported as a network failure, and the old program stays in place.
TEST_F(UpdateFixture, AFailedDownloadIsANetworkError) {
    serve_signed("version:0.8.0", package);
    ASSERT_TRUE(check_update(settings, config(), pending, env));
    host.on("GET", "/vorn-0.8.0", FakeReply::text(404, "missing"));
    auto result = install_update(settings, pending, env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), AppError::make("network", "下载更新没有成功，请检查网络后再试。"));
    EXPECT_EQ(vorn::testing::read_file(env.program_path), "old program");
}

}  // namespace
