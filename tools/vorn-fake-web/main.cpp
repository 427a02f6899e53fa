// vorn-fake-web PORT SCRIPT.json
//
// Serves a scripted stand-in for the web service on 127.0.0.1 until it is
// interrupted. PORT 0 picks a free port; the chosen one is printed as
// "listening on http://127.0.0.1:PORT". The script format is that of
// FakeWebService::load_script; GET /__fake/requests lists what was received,
// POST /__fake/script replaces the script and POST /__fake/clear empties the list.
#include "fakes/fake_web_service.hpp"

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include <signal.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: vorn-fake-web PORT SCRIPT.json\n";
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

    vorn::testing::FakeWebService fake(static_cast<std::uint16_t>(port));
    if (std::string error = fake.load_script(*script.parsed); !error.empty()) {
        std::cerr << "bad script: " << error << "\n";
        return 2;
    }
    std::cout << "listening on " << fake.origin() << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}
