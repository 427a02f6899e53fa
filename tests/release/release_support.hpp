#pragma once
// A sandboxed service whose download client is the real one, pointed at a
// fake release host on 127.0.0.1, with a clock the test moves by hand.
#include "service/service.hpp"

#include "fakes/manual_clock.hpp"
#include "fakes/fake_http_client.hpp"
#include "fakes/fake_release_host.hpp"
#include "fakes/files.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"
#include "util/clock.hpp"

#include <gtest/gtest.h>

namespace vorn::release::test {

struct ReleaseFixture {
    testing::TempDir tmp;
    testing::FakeReleaseHost host;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<service::Service> service;

    explicit ReleaseFixture(std::string base_path = "/releases") {
        service::ServiceConfig c;
        c.origin = "http://127.0.0.1:1";
        c.version = "9.9.9";
        c.paths = service::LauncherPaths{tmp / "app-home", tmp / "codex-home", tmp / "claude-home", true};
        c.secret_store = std::make_shared<testing::MemorySecretStore>();
        c.api_client = std::make_shared<testing::FakeHttpClient>();
        c.release_base = host.origin() + base_path;
        c.clock = clock;
        service = service::open_service(std::move(c)).value();
    }

    std::string log_text() const { return testing::read_file(tmp / "app-home" / "logs" / "launcher.log"); }
};

}  // namespace vorn::release::test
