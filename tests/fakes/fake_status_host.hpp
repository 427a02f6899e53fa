#pragma once
// A stand-in for the model status page host on 127.0.0.1: serves one feed
// document at a fixed path, or any scripted reply there.
#include "fakes/fake_web_service.hpp"

#include <string>

namespace vorn::testing {

class FakeStatusHost {
public:
    static constexpr std::string_view kPath = "/api/status-feed.json";

    FakeStatusHost() = default;
    // "http://127.0.0.1:PORT/api/status-feed.json"
    std::string url() const { return server_.origin() + std::string(kPath); }
    void serve(const json::value& feed) { server_.on("GET", kPath, FakeReply::json(200, feed)); }
    void serve(FakeReply reply) { server_.on("GET", kPath, std::move(reply)); }
    FakeWebService& server() { return server_; }

    // A feed as the status service writes it: two groups, OpenAI and Claude
    // models, histories of mixed checks, and an "overall" block.
    static json::value sample_feed();

private:
    FakeWebService server_;
};

}  // namespace vorn::testing
