#pragma once
// A service pointed at an in-process fake web service, with a manual clock.
#include "fakes/fake_web_service.hpp"
#include "service/service.hpp"
#include "util/clock.hpp"

#include <memory>

namespace vorn::testing {

// Moves the manual clock forward while each request runs, so timing rules are
// tested without waiting.
class ClockAdvancingClient final : public service::HttpClient {
public:
    ClockAdvancingClient(std::shared_ptr<service::HttpClient> inner, std::shared_ptr<ManualClock> clock)
        : inner_(std::move(inner)), clock_(std::move(clock)) {}
    std::int64_t step_ms = 0;

    Expected<service::HttpResponse, service::TransportError> send(const service::HttpRequest& r) override {
        clock_->advance(step_ms);
        return inner_->send(r);
    }
    Expected<void, service::TransportError> send_streaming(const service::HttpRequest& r, const service::OnHead& h,
                                                           const service::OnData& d) override {
        clock_->advance(step_ms);
        return inner_->send_streaming(r, h, d);
    }

private:
    std::shared_ptr<service::HttpClient> inner_;
    std::shared_ptr<ManualClock> clock_;
};

struct WebFixture {
    FakeWebService fake;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'700'000'000'000, 5'000'000);
    std::shared_ptr<ClockAdvancingClient> client;
    std::shared_ptr<service::Service> service = std::make_shared<service::Service>();
    service::Session session{"c00kie", 42};

    explicit WebFixture(service::HttpClientOptions options = service::api_client_options()) {
        client = std::make_shared<ClockAdvancingClient>(service::make_curl_http_client(options), clock);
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
