// vorn-fake-web PORT SCRIPT.json
//
// Serves a scripted stand-in for the web service on 127.0.0.1 until it is
// interrupted. PORT 0 picks a free port; the chosen one is printed as
// "listening on http://127.0.0.1:PORT". The script format is that of
// FakeWebService::load_script; GET /__fake/requests lists what was received,
// POST /__fake/script replaces the script and POST /__fake/clear empties the list.
#include "fakes/fake_web_service.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>

#include <signal.h>

namespace {

constexpr const char* kUsage =
    "usage: vorn-fake-web PORT SCRIPT.json\n"
    "  Serves the scripted stand-in for the web service on 127.0.0.1 until SIGINT or SIGTERM.\n"
    "  PORT: the port to listen on, 0 for a free one; the address is printed as\n"
    "        \"listening on http://127.0.0.1:PORT\". A busy port ends it with exit status 1.\n"
    "  SCRIPT.json: {\"routes\": [{\"method\", \"path\", \"replies\": [...]}]}; README.md describes it,\n"
    "        tests/fakes/demo/demo-web.json is a whole account (scripts/try serves it).\n"
    "  GET /__fake/requests lists the requests received, POST /__fake/clear empties the list,\n"
    "  POST /__fake/script replaces the script.\n"
    "  Exit status: 0 when stopped by a signal, 1 when the port is busy, 2 on a usage or script error.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (argc != 3) {
        std::cerr << kUsage;
        return 2;
    }
    unsigned long port = 0;
    try {
        port = std::stoul(argv[1]);
    } catch (const std::exception&) {
        port = 70000;
    }
    if (port > 65535) {
        std::cerr << "bad port: " << argv[1] << "\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[2] << "\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto script = vorn::json::parse(text.str());
    if (!script) {
        std::cerr << "script is not JSON: " << script.error << "\n";
        return 2;
    }

    // Block the stop signals before the server thread starts, then wait for one.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::optional<vorn::testing::FakeWebService> started;
    try {
        started.emplace(static_cast<std::uint16_t>(port));
    } catch (const boost::system::system_error& e) {
        if (e.code() == boost::asio::error::address_in_use) {
            std::cerr << "vorn-fake-web: port " << port << " is busy\n";
        } else {
            std::cerr << "vorn-fake-web: cannot listen on 127.0.0.1:" << port << ": " << e.code().message() << "\n";
        }
        return 1;
    }
    auto& fake = *started;
    if (std::string error = fake.load_script(*script.parsed); !error.empty()) {
        std::cerr << "bad script: " << error << "\n";
        return 2;
    }
    std::cout << "listening on " << fake.origin() << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}
