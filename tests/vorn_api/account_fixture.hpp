#pragma once
// A signed-in service against the fake web service, with its own application
// home and secret store, so operations that drop a rejected session can run.
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"
#include "web_fixture.hpp"

#include <memory>

namespace vorn::testing {

struct AccountFixture : WebFixture {
    TempDir home;
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();

    AccountFixture() {
        service->paths.app_home = home.path();
        service->paths.sandbox = true;
        service->secret_store = store;
        service->state.session = session;
    }
    bool signed_in() {
        auto lock = service->lock_state();
        return service->state.session.has_value();
    }
};

}  // namespace vorn::testing
