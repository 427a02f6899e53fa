#pragma once
// A service pointed at an in-process fake web service, with a manual clock.
#include "fakes/manual_clock.hpp"
#include "fakes/clock_advancing_client.hpp"
#include "fakes/fake_web_service.hpp"
#include "service/service.hpp"
#include "util/clock.hpp"

#include <memory>

namespace vorn::testing {

struct WebFixture {
    FakeWebService fake;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'000'000, 5'000'000);
    std::shared_ptr<ClockAdvancingClient> client;
    std::shared_ptr<service::Service> service = std::make_shared<service::Service>();
    service::Session session{"c00kie", 42};

    explicit WebFixture(service::HttpClientOptions options = service::api_client_options()) {
        client = std::make_shared<ClockAdvancingClient>(service::make_system_http_client(options), clock);
        service->origin = fake.origin();
        service->user_agent = "VornCodexLauncher/9.9.9";
        service->api_client = client;
        service->clock = clock;
    }
};

// Header list as received, without the transport's own "Host".
inline HeaderList headers_without_host(const ReceivedRequest& r) {
    HeaderList out;
    for (const auto& h : r.headers)
        if (h.first != "Host") out.push_back(h);
    return out;
}

}  // namespace vorn::testing
