// Starting the bridge for the service: sandbox ports, the start line and the
// handler lines in the program log, and the port the rest of the program reads.
#include "bridge/mod/bridge.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"
#include "server_support.hpp"
#include "fakes/refusing_port.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vorn::testing {
namespace {

std::shared_ptr<service::Service> sandbox_service(const TempDir& dir, const std::string& origin) {
    service::ServiceConfig config;
    config.origin = origin;
    config.version = "2.0.1";
    config.paths.app_home = dir / "home";
    config.paths.codex_home = dir / ".codex";
    config.paths.claude_home = dir / ".claude";
    config.paths.sandbox = true;
    config.secret_store = std::make_shared<MemorySecretStore>();
    auto opened = service::open_service(std::move(config));
    if (!opened) throw std::runtime_error(opened.error().message);
    return *opened;
}

std::string read_log(const TempDir& dir) {
    std::ifstream in(dir / "home" / "logs" / "launcher.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(BridgeForService, SandboxStartsOnPreferredPortThenAnyAndLogs) {
    TempDir dir;
    FakeUpstream upstream;
    auto service = sandbox_service(dir, upstream.origin());
    EXPECT_EQ(service->bridge.port.load(), 0);

    // The preferred port is held by someone else: sandbox mode moves on to any port.
    net::io_context io;
    tcp::acceptor holder(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    auto busy = holder.local_endpoint().port();
    auto address = bridge::start_bridge_on(*service, test_runtime(), busy);
    ASSERT_TRUE(address.has_value()) << address.error().message;
    auto port = service->bridge.port.load();
    EXPECT_NE(port, busy);
    EXPECT_EQ(*address, "http://127.0.0.1:" + std::to_string(port) + "/v1");
    EXPECT_NE(read_log(dir).find("本机转换服务已启动，端口 " + std::to_string(port) + "\n"), std::string::npos);

    auto identity = call(port, "GET", "/vorn/bridge", local_headers());
    EXPECT_EQ(identity.body, "{\"name\":\"vorn-bridge\",\"version\":\"2.0.1\",\"upstream\":\"" + upstream.origin() + "\"}");

    // Handler lines go to the same log through the bridge's own sink.
    RefusingPort refusing;
    TempDir other;
    auto offline = sandbox_service(other, refusing.origin());
    auto offline_address = bridge::start_bridge_on(*offline, test_runtime(), std::nullopt);
    ASSERT_TRUE(offline_address.has_value());
    call(offline->bridge.port.load(), "GET", "/v1/models", local_headers());
    EXPECT_NE(read_log(other).find("本机转换：转发 /v1/models 时连不上网站\n"), std::string::npos);
}

}  // namespace
}  // namespace vorn::testing
