#pragma once
// The PowerShell stand-in for installation tests: this test program linked
// as "fake-powershell", mapped in for powershell.exe on the /proc platform,
// playing the scenario a test writes for each run.
#include "linux/codex_processes.hpp"

#include "fakes/fake_windows_programs.hpp"
#include "fakes/files.hpp"
#include "fakes/temp_dir.hpp"
#include "util/json.hpp"

#include <cstdlib>
#include <memory>
#include <sstream>

namespace vorn::install_win::test {

struct FakePowerShell {
    testing::TempDir tmp;
    std::filesystem::path dir = tmp / "ps";
    std::filesystem::path program = tmp / "bin" / testing::kFakePowerShellName;
    std::shared_ptr<platform::ProcCodexPlatform> platform;

    FakePowerShell() {
        std::filesystem::create_directories(dir);
        testing::link_self_as(program);
        ::setenv("VORN_FAKE_PS_DIR", dir.c_str(), 1);
        platform = std::make_shared<platform::ProcCodexPlatform>(
            std::map<std::string, std::filesystem::path>{{"powershell.exe", program}});
    }

    // What the run named "verify" or "install" does next.
    void scenario(const std::string& run, const json::value& what) {
        testing::write_file(dir / (run + ".json"), json::write_compact(what));
    }

    // Each run's argument list, in order.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> all;
        std::istringstream lines(testing::read_file(dir / "calls.jsonl"));
        std::string line;
        while (std::getline(lines, line)) {
            auto parsed = json::parse(line);
            std::vector<std::string> args;
            if (parsed && parsed.parsed->is_array()) {
                for (const auto& a : parsed.parsed->get_array()) args.emplace_back(a.get_string());
            }
            all.push_back(std::move(args));
        }
        return all;
    }
};

}  // namespace vorn::install_win::test
