// Runs the local bridge alone for tests, benchmarks and manual checks:
//   vorn-bridge ORIGIN [--port N] [--version TEXT]
// opens the service in sandbox mode inside a fresh temporary folder with the
// given web-service origin, starts the bridge, prints its address
// ("http://127.0.0.1:PORT/v1") on one line and serves until stdin closes or
// the process is ended.
#include "bridge/mod/bridge.hpp"
#include "runtime/runtime.hpp"
#include "service/secret_store.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: vorn-bridge ORIGIN [--port N] [--version TEXT]\n";
        return 2;
    }
    std::string origin = argv[1];
    std::optional<std::uint16_t> port;
    std::string version = "0.0.0-dev";
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--port") port = static_cast<std::uint16_t>(std::stoul(argv[i + 1]));
        else if (flag == "--version") version = argv[i + 1];
    }

    std::string pattern = (fs::temp_directory_path() / "vorn-bridge-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::cerr << "启动失败：无法创建临时文件夹\n";
        return 1;
    }
    fs::path root = pattern;
    vorn::service::ServiceConfig config;
    config.origin = origin;
    config.version = version;
    config.paths.app_home = root / "home";
    config.paths.codex_home = root / ".codex";
    config.paths.claude_home = root / ".claude";
    config.paths.sandbox = true;
    fs::create_directories(config.paths.app_home);
    config.secret_store = std::make_shared<vorn::service::FileSecretStore>(root / "home" / "secrets");
    auto service = vorn::service::open_service(std::move(config));
    if (!service) {
        std::cerr << "启动失败" << service.error().message << "\n";
        return 1;
    }
    auto address = vorn::bridge::start_bridge(**service, port);
    if (!address) {
        std::cerr << "启动失败" << address.error().message << "\n";
        return 1;
    }
    std::cout << *address << std::endl;
    // Serve until whoever started us closes our input.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    std::_Exit(0);
}
