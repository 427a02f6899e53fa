#pragma once
// A sandboxed service pointed at an in-process fake web service, the
// recording framework, and a call helper that waits for the answer.
#include "dispatcher.hpp"
#include "fakes/fake_web_service.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_dir.hpp"
#include "framework.hpp"
#include "service/service.hpp"

#include <fstream>
#include <future>
#include <sstream>
#include <memory>
#include <string>

namespace vorn::testing {

// The real client with a hook that runs before each request is sent (tests
// hold requests there to prove that calls run side by side).
class HookedClient final : public service::HttpClient {
public:
    explicit HookedClient(std::shared_ptr<service::HttpClient> inner) : inner_(std::move(inner)) {}
    std::function<void(const service::HttpRequest&)> before_send;

    Expected<service::HttpResponse, service::TransportError> send(const service::HttpRequest& r) override {
        if (before_send) before_send(r);
        return inner_->send(r);
    }
    Expected<void, service::TransportError> send_streaming(const service::HttpRequest& r, const service::OnHead& h,
                                                           const service::OnData& d) override {
        if (before_send) before_send(r);
        return inner_->send_streaming(r, h, d);
    }

private:
    std::shared_ptr<service::HttpClient> inner_;
};

// Service settings a test may change before the service opens.
struct FixtureOptions {
    std::optional<std::string> status_url;
    std::optional<std::string> release_base;
    std::optional<service::Mirror> mirror;
    // The folder holding the three homes; the fixture's own temporary folder when absent.
    std::optional<std::filesystem::path> homes;
};

struct CommandFixture {
    TempDir dir;
    FakeWebService fake;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<service::Service> service;
    std::shared_ptr<app::RecordingFramework> framework = std::make_shared<app::RecordingFramework>();
    std::shared_ptr<HookedClient> client =
        std::make_shared<HookedClient>(service::make_system_http_client(service::api_client_options()));

    std::shared_ptr<HookedClient> download_client =
        std::make_shared<HookedClient>(service::make_system_http_client(service::download_client_options()));

    explicit CommandFixture(FixtureOptions options = {}) {
        service::ServiceConfig config;
        config.origin = fake.origin();
        config.version = "1.0.0";
        const std::filesystem::path homes = options.homes.value_or(dir.path());
        config.paths = {homes / "app-home", homes / "codex-home", homes / "claude-home", true};
        config.secret_store = secrets;
        config.api_client = client;
        config.download_client = download_client;
        config.status_url = options.status_url;
        config.release_base = options.release_base;
        config.mirror = options.mirror;
        config.isolate_codex = std::vector<std::filesystem::path>{};
        std::filesystem::create_directories(config.paths.app_home);
        auto opened = service::open_service(std::move(config));
        if (!opened) std::abort();
        service = std::move(*opened);
        framework->states().manage(service);
    }

    // Calls a command as the window would and waits for its answer.
    app::CommandReply call(std::string name, json::value args = json::object{},
                           std::vector<std::string> repeated_members = {}) {
        auto done = std::make_shared<std::promise<app::CommandReply>>();
        auto answer = done->get_future();
        bool handled = app::invoke_handler(framework, {std::move(name), std::move(args),
                                                       [done](app::CommandReply r) { done->set_value(std::move(r)); },
                                                       std::move(repeated_members)});
        if (!handled) return {app::CommandReply::Kind::rejected, json::string("not handled")};
        return answer.get();
    }
    app::CommandReply call_text(std::string name, std::string_view args_json) {
        // As the shells read a call's text: members given twice are listed.
        return call(std::move(name), *json::parse(args_json).parsed, json::repeated_member_paths(args_json));
    }

    // Signs in as user 42 with the session cookie "c00kie".
    void sign_in() {
        json::object user{{"id", 42}, {"username", "alice"}, {"display_name", "Alice"}, {"group", "default"},
                          {"quota", 1000}, {"used_quota", 0}};
        fake.on("POST", "/api/user/login",
                FakeReply{200, {{"set-cookie", "session=c00kie; Path=/"}}, ok_body(user)});
        fake.on("GET", "/api/user/self", FakeReply::ok(user));
        auto r = call("login", json::object{{"username", "alice"}, {"password", "pw"}});
        if (r.kind != app::CommandReply::Kind::ok) std::abort();
        fake.clear_requests();
        framework->clear();
    }

    static std::string ok_body(const json::value& data) {
        return json::write_compact(json::object{{"success", true}, {"message", ""}, {"data", data}});
    }

    std::string log_text() const;
};

inline std::string CommandFixture::log_text() const {
    std::ifstream in(dir / "app-home" / "logs" / "launcher.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline json::value error_of(std::string_view code, std::string_view message) {
    return json::object{{"code", code}, {"message", message}};
}

// A key record as the web service lists it.
inline json::object token_record(std::int64_t id, std::string_view name) {
    return {{"id", id},         {"name", name},       {"status", 1},      {"group", "default"},
            {"expired_time", -1}, {"remain_quota", 0}, {"unlimited_quota", true},
            {"model_limits_enabled", false}, {"model_limits", ""}, {"allow_ips", ""}};
}

// One page of the web service's key list holding all of `items`.
inline FakeReply token_listing(json::array items) {
    const auto total = static_cast<std::int64_t>(items.size());
    return FakeReply::ok(json::object{{"items", std::move(items)}, {"total", total}});
}

}  // namespace vorn::testing
