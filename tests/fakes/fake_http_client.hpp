/*
 * Records each request under a mutex, then answers it with the handler given at construction, or
 * with 404 and empty headers and body when none was given. Streaming requests take the same path
 * and replay the whole reply as one head callback and at most one data chunk.
 */
#pragma once
// An HttpClient answered by a function, recording every request it gets.
#include "service/http_client.hpp"

#include <functional>
#include <mutex>
#include <vector>

namespace vorn::testing {

class FakeHttpClient final : public service::HttpClient {
public:
    using Reply = Expected<service::HttpResponse, service::TransportError>;
    using Handler = std::function<Reply(const service::HttpRequest&)>;

    explicit FakeHttpClient(Handler handler = {}) : handler_(std::move(handler)) {}

    Reply send(const service::HttpRequest& request) override {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        if (!handler_) return service::HttpResponse{404, {}, {}};
        return handler_(request);
    }

    Expected<void, service::TransportError> send_streaming(const service::HttpRequest& request,
                                                           const service::OnHead& on_head,
                                                           const service::OnData& on_data) override {
        auto reply = send(request);
        if (!reply) return Unexpected<service::TransportError>{reply.error()};
        // on_head returning false ends the call successfully without delivering the body.
        if (!on_head(reply->status, reply->headers)) return {};
        // An empty body produces no on_data call at all.
        if (!reply->body.empty()) on_data(reply->body);
        return {};
    }

    std::vector<service::HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<service::HttpRequest> requests_;
};

}  // namespace vorn::testing
