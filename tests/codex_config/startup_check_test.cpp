// The start-up check against a real bridge start: the configured port free,
// taken, spelled as localhost, and no bridge configured at all.
#include "codex_config/startup_check.hpp"

#include "bridge/mod/bridge.hpp"
#include "fakes/files.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn::codex_config {
namespace {
namespace fs = std::filesystem;

// A function-local static is built on first use and lives until exit, so every bridge these tests
// start shares one runtime instead of building one per test.
runtime::Runtime& bridge_runtime() {
    static runtime::Runtime rt(2, 2);
    return rt;
}

// A listening socket on 127.0.0.1 that holds its port until it goes away.
class HeldPort {
public:
    // sin_port is left at zero by the value-initialisation, so bind lets the kernel pick a free
    // port. getsockname then reads that chosen port back.
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The || chain stops at the first failure, so bind is never called on a failed socket. Any
        // failure aborts, because no test can go on without a known port.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
    }
    ~HeldPort() { release(); }
    // Setting fd_ to -1 makes the destructor a no-op after an early release. Once released, the
    // port is free but no longer reserved.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // port() still returns the chosen number after release, which is how tests learn a port that
    // is free right now.
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Builds a config that selects the "vorn" provider and includes a string bearer token, which
// together make the status reader treat it as the service's configuration. The trailing comment on
// the base_url line lets tests check that a rewrite keeps the rest of the line.
std::string config_for(const std::string& base_url) {
    return "model = \"claude-sonnet-4-5\"\nmodel_provider = \"vorn\"\n\n[model_providers.vorn]\nname = \"Vorn\"\n"
           "base_url = \"" + base_url + "\"  # written by Vorn\nwire_api = \"responses\"\n"
           "experimental_bearer_token = \"sk-vorntestkey0001\"\n";
}

// Writes the little-endian byte order mark and then each byte followed by a zero byte, so "ab"
// becomes FF FE 61 00 62 00. This is right only for ASCII input.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Opens a service in a fresh temporary folder with an in-memory secret store. It records every
// port that the repair step asks the bridge to start on.
struct StartupFixture {
    vorn::testing::TempDir dir;
    std::shared_ptr<service::Service> service;
    // Gets one entry per call of the start callback, so an empty vector proves the bridge was
    // never started.
    std::vector<std::optional<std::uint16_t>> asked;

    StartupFixture() {
        service::ServiceConfig config;
        config.origin = "https://api.vorn.ai";
        config.version = "1.0.0";
        config.paths = {dir / "home", dir / ".codex", dir / ".claude", true};
        config.secret_store = std::make_shared<vorn::testing::MemorySecretStore>();
        service = service::open_service(std::move(config)).value();
    }
    fs::path config() const { return service->paths.codex_home / "config.toml"; }
    // Starts the real bridge through the shared runtime after recording the preferred port, and
    // returns whatever repair_bridge_on_startup reports.
    bool run() {
        return repair_bridge_on_startup(*service, [this](std::optional<std::uint16_t> preferred) {
            asked.push_back(preferred);
            return bridge::start_bridge_on(*service, bridge_runtime(), preferred);
        });
    }
    std::string log() const { return vorn::testing::read_file(service->paths.app_home / "logs" / "launcher.log"); }
    std::size_t backups() const {
        std::error_code ec;
        std::size_t n = 0;
        // With the error_code overload, a missing backups folder sets ec and gives an end
        // iterator, so the count is 0 instead of an exception.
        for (auto it = fs::directory_iterator(service->paths.app_home / "backups", ec); !ec && it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }
};

TEST(RepairBridgeOnStartup, ConfiguredPortFree) {
    StartupFixture f;
    HeldPort probe;
    const std::uint16_t port = probe.port();
    // The port is freed before run so the bridge can bind the exact configured port.
    probe.release();
    const std::string text = config_for("http://127.0.0.1:" + std::to_string(port) + "/v1");
    vorn::testing::write_file(f.config(), text);

    EXPECT_TRUE(f.run());
    // The configured port must be asked for exactly once and must be the one bound. The file,
    // backups and changed-at state must all stay untouched.
    EXPECT_EQ(f.asked, (std::vector<std::optional<std::uint16_t>>{port}));
    EXPECT_EQ(f.service->bridge.port.load(), port);
    EXPECT_EQ(vorn::testing::read_file(f.config()), text);
    EXPECT_EQ(f.backups(), 0u);
    EXPECT_FALSE(f.service->state.launcher_state.config_changed_at.has_value());
}

TEST(RepairBridgeOnStartup, ConfiguredPortTakenMovesCodexToTheNewPort) {
    StartupFixture f;
    // taken stays alive for the whole test, so the configured port stays busy and the bridge has
    // to bind somewhere else.
    HeldPort taken;
    const std::string old_url = "http://127.0.0.1:" + std::to_string(taken.port()) + "/v1";
    vorn::testing::write_file(f.config(), config_for(old_url));

    EXPECT_TRUE(f.run());
    const std::uint16_t bound = f.service->bridge.port.load();
    // A port of 0 would mean no bridge was started, so the checks below would mean nothing.
    ASSERT_NE(bound, 0);
    EXPECT_NE(bound, taken.port());
    const std::string new_url = "http://127.0.0.1:" + std::to_string(bound) + "/v1";
    // Only the address changes; the line keeps its comment.
    std::string expected = config_for(old_url);
    // Only the first occurrence of the old address is swapped, so the expected text differs from
    // the original in the URL alone.
    expected.replace(expected.find(old_url), old_url.size(), new_url);
    EXPECT_EQ(vorn::testing::read_file(f.config()), expected);

    ASSERT_EQ(f.backups(), 1u);
    // The earlier ASSERT guarantees exactly one backup folder, so the first entry is the one
    // written by this repair.
    const auto folder = fs::directory_iterator(f.service->paths.app_home / "backups")->path();
    EXPECT_NE(vorn::testing::read_file(folder / "meta.json").find("\"reason\":\"repoint_base_url\""), std::string::npos);
    // The log line names the old, busy port number, not the new one.
    EXPECT_NE(f.log().find("本机转换服务原来的端口 " + std::to_string(taken.port()) +
                           " 被占用，已改用新端口并更新 Codex 配置\n"),
              std::string::npos);
    EXPECT_TRUE(f.service->state.launcher_state.config_changed_at.has_value());
    // The change time must also be saved to state.json on disk, not only held in memory.
    EXPECT_NE(vorn::testing::read_file(f.service->paths.app_home / "state.json").find("config_changed_at"),
              std::string::npos);
}

TEST(RepairBridgeOnStartup, LocalhostSpellingIsRewrittenEvenOnTheSamePort) {
    StartupFixture f;
    HeldPort probe;
    const std::uint16_t port = probe.port();
    probe.release();
    vorn::testing::write_file(f.config(), config_for("http://localhost:" + std::to_string(port) + "/v1"));
    EXPECT_TRUE(f.run());
    EXPECT_EQ(f.service->bridge.port.load(), port);
    EXPECT_NE(vorn::testing::read_file(f.config()).find("base_url = \"http://127.0.0.1:" + std::to_string(port) + "/v1\""),
              std::string::npos);
    EXPECT_EQ(f.backups(), 1u);
}

TEST(RepairBridgeOnStartup, NothingStartsWithoutABridgeAddress) {
    const std::string cases[] = {
        config_for("https://api.vorn.ai/v1"),                     // the web service itself
        "model = \"gpt-5\"\n",                                   // not the service's configuration
        utf16le(config_for("http://127.0.0.1:17861/v1")),        // UTF-16: Codex cannot read it, so no port
        config_for("http://127.0.0.1:99999/v1"),                 // no readable port
    };
    for (const auto& text : cases) {
        StartupFixture f;
        vorn::testing::write_file(f.config(), text);
        EXPECT_FALSE(f.run()) << text;
        // For every case the starter is never called, no port is bound and the file is left byte
        // for byte as written.
        EXPECT_TRUE(f.asked.empty()) << text;
        EXPECT_EQ(f.service->bridge.port.load(), 0) << text;
        EXPECT_EQ(vorn::testing::read_file(f.config()), text);
    }
    // This fixture writes no config.toml at all. A missing file gives false and writes nothing to
    // the launcher log.
    StartupFixture missing;
    EXPECT_FALSE(missing.run());
    EXPECT_TRUE(missing.log().empty());
}

TEST(RepairBridgeOnStartup, AFailedStartIsLoggedAndGivesFalse) {
    StartupFixture f;
    vorn::testing::write_file(f.config(), config_for("http://127.0.0.1:17861/v1"));
    // The starter fails with code "io" before any bridge exists. The log must show the code in
    // brackets and then the message.
    const bool started = repair_bridge_on_startup(*f.service, [](std::optional<std::uint16_t>) -> Result<std::string> {
        return fail("io", "转换服务没有启动起来（test）。");
    });
    EXPECT_FALSE(started);
    EXPECT_NE(f.log().find("本机转换服务启动失败 [io] 转换服务没有启动起来（test）。\n"), std::string::npos);
}

TEST(RepairBridgeOnStartup, AFileEditedMeanwhileIsLeftAlone) {
    StartupFixture f;
    HeldPort taken;
    const std::string old_url = "http://127.0.0.1:" + std::to_string(taken.port()) + "/v1";
    vorn::testing::write_file(f.config(), config_for(old_url));
    // Port 1 makes the edited text differ from both the old address and any port the bridge could
    // bind.
    const std::string edited = config_for("http://127.0.0.1:1/v1");
    const bool started = repair_bridge_on_startup(*f.service, [&](std::optional<std::uint16_t> preferred) {
        // The file is replaced after the repair read it but before the bridge reports its port.
        vorn::testing::write_file(f.config(), edited);  // another program moves Codex while the bridge starts
        return bridge::start_bridge_on(*f.service, bridge_runtime(), preferred);
    });
    // The bridge still starts, but the repair sees the file changed since it was read. It leaves
    // the edited text in place and makes no backup.
    EXPECT_TRUE(started);
    EXPECT_EQ(vorn::testing::read_file(f.config()), edited);
    EXPECT_EQ(f.backups(), 0u);
}

}  // namespace
}  // namespace vorn::codex_config
