/*
 * Forwards every plain and streaming request to a wrapped HttpClient after advancing a shared
 * manual clock by step_ms, so code that times its requests against that clock sees each call take
 * exactly step_ms.
 */
#pragma once
#include "service/http_client.hpp"
#include "util/clock.hpp"
#include "fakes/manual_clock.hpp"

#include <cstdint>
#include <memory>

namespace vorn::testing {

// Moves the manual clock forward while each request runs, so timing rules are
// tested without waiting.
class ClockAdvancingClient final : public service::HttpClient {
public:
    ClockAdvancingClient(std::shared_ptr<service::HttpClient> inner, std::shared_ptr<ManualClock> clock)
        : inner_(std::move(inner)), clock_(std::move(clock)) {}
    // Milliseconds added per request; a test may change it between calls, and the default 0 leaves
    // the clock still.
    std::int64_t step_ms = 0;

    Expected<service::HttpResponse, service::TransportError> send(const service::HttpRequest& r) override {
        // The clock moves before the inner send, so it already shows the later time while the
        // inner client answers.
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

}  // namespace vorn::testing
