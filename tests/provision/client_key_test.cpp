// Key provisioning against the fake web service: reuse, adoption, creation,
// the retry while a new key is not yet accepted, and forgetting a kept key.
#include "provision/client_key.hpp"

#include "fakes/memory_secret_store.hpp"
#include "vorn_api/web_fixture.hpp"

#include <gtest/gtest.h>

namespace vorn::provision {
namespace {

using testing::FakeReply;

constexpr std::string_view kGroup = "default";

json::object token(std::int64_t id, std::string_view name, json::object changes = {}) {
    json::object t{{"id", id},         {"name", name},           {"status", 1},      {"group", kGroup},
                   {"expired_time", -1}, {"remain_quota", 0},    {"unlimited_quota", true},
                   {"model_limits_enabled", false}, {"model_limits", ""}, {"allow_ips", ""}};
    for (const auto& member : changes) t[member.key()] = member.value();
    return t;
}

FakeReply listing(json::array items) {
    const auto total = static_cast<std::int64_t>(items.size());
    return FakeReply::ok(json::object{{"items", std::move(items)}, {"total", total}});
}

FakeReply models_reply() {
    return FakeReply::json(200, json::object{{"data", json::array{json::object{{"id", "gpt-5"}}}}});
}

FakeReply probe_error(int status) {
    return FakeReply::json(status, json::object{{"error", json::object{{"message", "no"}}}});
}

struct KeyFixture : testing::WebFixture {
    std::shared_ptr<testing::MemorySecretStore> store = std::make_shared<testing::MemorySecretStore>();
    std::string entry;
    KeyFixture() {
        service->secret_store = store;
        entry = service::cached_key_entry_name(service->origin, session.user_id, kGroup);
    }
    void keep(std::optional<std::int64_t> id, std::string key) {
        ASSERT_TRUE(store->set(entry, service::serialize_cached_key({id, std::move(key)})).has_value());
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
};

using Calls = std::vector<std::string>;

TEST(EnsureClientKey, ReusesAWorkingKeptKey) {
    KeyFixture f;
    f.keep(7, "sk-kept");
    f.fake.on("GET", "/api/token/", listing({token(7, "Vorn Codex")}));
    f.fake.on("GET", "/v1/models", models_reply());
    f.fake.on("PUT", "/api/token/", FakeReply::ok(nullptr));
    const auto before = f.store->entries();

    auto got = ensure_client_key(*f.service, f.session, kGroup);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->token_id, 7);
    EXPECT_EQ(got->key, "sk-kept");
    EXPECT_FALSE(got->created);
    ASSERT_TRUE(got->probe.has_value());
    EXPECT_EQ(got->probe->model_ids, std::vector<std::string>{"gpt-5"});
    // The token carried another client name, so it is renamed; nothing else is sent.
    EXPECT_EQ(f.calls(), (Calls{"GET /api/token/", "GET /v1/models", "PUT /api/token/"}));
    EXPECT_EQ(*f.fake.requests_to("/v1/models").at(0).header("authorization"), "Bearer sk-kept");
    EXPECT_EQ(f.store->entries(), before);
}

TEST(EnsureClientKey, AKeptKeyWithoutTokenIdIsProbedWithoutCheck) {
    KeyFixture f;
    f.keep(std::nullopt, "sk-loose");
    f.fake.on("GET", "/api/token/", listing({}));
    f.fake.on("GET", "/v1/models", models_reply());
    auto got = ensure_client_key(*f.service, f.session, kGroup);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->token_id, std::nullopt);
    EXPECT_EQ(f.calls(), (Calls{"GET /api/token/", "GET /v1/models"}));
}

TEST(EnsureClientKey, UnusableKeptTokensAreDroppedWithoutProbing) {
    struct Case {
        const char* what;
        json::array listed;
    } cases[] = {
        {"disabled", {token(7, "x", {{"status", 2}})}},
        {"expired", {token(7, "x", {{"expired_time", 1}})}},
        {"exhausted", {token(7, "x", {{"unlimited_quota", false}, {"remain_quota", 0}})}},
        {"other group", {token(7, "x", {{"group", "vip"}})}},
        {"restricted", {token(7, "x", {{"allow_ips", "10.0.0.1"}})}},
        {"deleted", {}},
    };
    for (auto& c : cases) {
        KeyFixture f;
        f.keep(7, "sk-old");
        json::array listed = c.listed;
        listed.push_back(token(12, kClientTokenName));
        f.fake.on("GET", "/api/token/", listing(listed));
        f.fake.on("POST", "/api/token/12/key", FakeReply::ok(json::object{{"key", "adopted0001"}}));
        auto got = ensure_client_key(*f.service, f.session, kGroup);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
        EXPECT_EQ(got->token_id, 12) << c.what;
        EXPECT_EQ(got->key, "sk-adopted0001") << c.what;
        EXPECT_FALSE(got->created) << c.what;
        EXPECT_FALSE(got->probe.has_value()) << c.what;
        EXPECT_TRUE(f.fake.requests_to("/v1/models").empty()) << c.what;
        EXPECT_EQ(f.store->entries().at(f.entry), R"({"token_id":12,"key":"sk-adopted0001"})") << c.what;
    }
}

TEST(EnsureClientKey, ProbeOutcomesOfAKeptKey) {
    struct Case {
        const char* what;
        FakeReply probe;
        const char* code;  // null: provisioning went on to adopt
        bool entry_kept;
    } cases[] = {
        {"invalid", probe_error(401), nullptr, false},
        {"forbidden", probe_error(403), nullptr, false},
        {"balance",
         FakeReply::json(403, json::object{{"error", json::object{{"code", "insufficient_user_quota"}}}}), "balance",
         true},
        {"rate limited", FakeReply::text(429, ""), "rate_limited", true},
        {"server", FakeReply::text(502, ""), "server", true},
    };
    for (auto& c : cases) {
        KeyFixture f;
        f.keep(7, "sk-old");
        f.fake.on("GET", "/api/token/", listing({token(7, kClientTokenName), token(9, "Vorn Codex")}));
        f.fake.on("GET", "/v1/models", c.probe);
        f.fake.on("PUT", "/api/token/", FakeReply::ok(nullptr));
        f.fake.on("POST", "/api/token/7/key", FakeReply::ok(json::object{{"key", "sk-again7"}}));
        auto got = ensure_client_key(*f.service, f.session, kGroup);
        if (c.code) {
            ASSERT_FALSE(got.has_value()) << c.what;
            EXPECT_EQ(got.error().code, c.code) << c.what;
            if (std::string_view(c.code) == "balance") {
                EXPECT_EQ(got.error().message, "账户余额不足，请先充值。");
            }
        } else {
            ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
            // The fixed name beats "Vorn Codex" though its id is smaller.
            EXPECT_EQ(got->token_id, 7) << c.what;
            EXPECT_EQ(got->key, "sk-again7") << c.what;
        }
        EXPECT_EQ(f.store->entries().count(f.entry) == 1, c.entry_kept || !c.code) << c.what;
        if (c.entry_kept) {
            EXPECT_EQ(f.store->entries().at(f.entry), R"({"token_id":7,"key":"sk-old"})") << c.what;
        }
    }
}

TEST(EnsureClientKey, AdoptsAndRenamesAnEarlierClientToken) {
    KeyFixture f;
    ASSERT_TRUE(f.store->set(f.entry, "{oops").has_value());  // an unreadable entry is neither used nor deleted
    f.fake.on("GET", "/api/token/",
              listing({token(90, "Vorn Codex"), token(95, "Vorn Codex · default", {{"status", 2}}),
                       token(99, "my key")}));
    f.fake.on("PUT", "/api/token/", FakeReply::ok(nullptr));
    f.fake.on("POST", "/api/token/90/key", FakeReply::ok(json::object{{"key", "sk-ninety"}}));
    auto got = ensure_client_key(*f.service, f.session, kGroup);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->token_id, 90);
    EXPECT_FALSE(got->created);
    EXPECT_EQ(f.calls(), (Calls{"GET /api/token/", "PUT /api/token/", "POST /api/token/90/key"}));
    auto rename = json::parse(f.fake.requests_to("/api/token/").at(1).body);
    EXPECT_EQ(json::string_at(*rename.parsed, "name"), kClientTokenName);
    EXPECT_EQ(json::int_at(*rename.parsed, "id"), 90);
    EXPECT_EQ(f.store->remove_calls, 0);
}

TEST(EnsureClientKey, CreatesATokenWhenNoneFits) {
    KeyFixture f;
    f.fake.on("GET", "/api/token/", std::vector<FakeReply>{listing({token(3, "mine")}),
                                                           listing({token(3, "mine"), token(44, kClientTokenName)})});
    f.fake.on("POST", "/api/token/", FakeReply::ok(nullptr));
    f.fake.on("POST", "/api/token/44/key", FakeReply::ok(json::object{{"key", "sk-fresh"}}));
    auto got = ensure_client_key(*f.service, f.session, kGroup);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->token_id, 44);
    EXPECT_TRUE(got->created);
    EXPECT_EQ(f.calls(), (Calls{"GET /api/token/", "POST /api/token/", "GET /api/token/", "POST /api/token/44/key"}));
    EXPECT_EQ(f.fake.requests_to("/api/token/").at(1).body,
              R"({"name":"Vorn 客户端自动创建，请勿删除！","unlimited_quota":true,"remain_quota":0,"expired_time":-1,)"
              R"("group":"default","model_limits_enabled":false,"model_limits":"","allow_ips":"","cross_group_retry":false})");
    EXPECT_EQ(f.store->entries().at(f.entry), R"({"token_id":44,"key":"sk-fresh"})");
}

TEST(EnsureClientKey, CreationFailures) {
    {
        KeyFixture f;
        f.fake.on("GET", "/api/token/", listing({}));
        f.fake.on("POST", "/api/token/", FakeReply::refusal("已达到最大令牌数量 50。"));
        auto got = ensure_client_key(*f.service, f.session, kGroup);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), AppError::make("server", "已达到最大令牌数量 50。请在“API 密钥”页删除不再使用的密钥后重试。"));
    }
    {
        KeyFixture f;
        f.fake.on("GET", "/api/token/", listing({}));
        f.fake.on("POST", "/api/token/", FakeReply::ok(nullptr));
        auto got = ensure_client_key(*f.service, f.session, kGroup);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), AppError::make("server", "密钥已提交创建，但暂未在网站查询到。请稍后重试，或在“API 密钥”页查看。"));
    }
    {
        KeyFixture f;
        f.store->fail_get = true;
        f.fake.on("GET", "/api/token/", listing({}));
        auto got = ensure_client_key(*f.service, f.session, kGroup);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().code, "io");
    }
}

TEST(PickClientToken, FixedNameThenLargerIdThenLaterOne) {
    auto decode = [](json::array items) {
        std::vector<api::Token> tokens;
        for (const auto& item : items) tokens.push_back(*api::decode_token(item));
        return tokens;
    };
    auto pick = [&](json::array items) {
        auto got = pick_client_token(decode(std::move(items)), kGroup, 1'700'000'000);
        return got ? got->id : -1;
    };
    EXPECT_EQ(pick({token(90, "Vorn Codex"), token(12, kClientTokenName)}), 12);
    EXPECT_EQ(pick({token(12, kClientTokenName), token(30, kClientTokenName), token(20, kClientTokenName)}), 30);
    EXPECT_EQ(pick({token(5, "Vorn Codex"), token(5, "Vorn Codex · default")}), 5);
    EXPECT_EQ(pick({token(5, "other"), token(6, "Vorn Codex", {{"model_limits_enabled", true}, {"model_limits", "a"}})}),
              -1);
    // A limit list that is switched off does not restrict.
    EXPECT_EQ(pick({token(6, "Vorn Codex", {{"model_limits", "gpt-5"}})}), 6);
}

TEST(ValidateKeyWithRetry, RetriesOnlyWhileTheKeyIsInvalid) {
    {
        KeyFixture f;
        f.fake.on("GET", "/v1/models", probe_error(401));
        auto got = validate_key_with_retry(*f.service, "sk-new");
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().code, "key_invalid");
        EXPECT_EQ(f.fake.requests().size(), 3u);
        EXPECT_EQ(f.clock->sleeps, (std::vector<std::int64_t>{600, 1200}));
    }
    {
        KeyFixture f;
        f.fake.on("GET", "/v1/models", std::vector<FakeReply>{probe_error(401), models_reply()});
        auto got = validate_key_with_retry(*f.service, "sk-new");
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(f.fake.requests().size(), 2u);
        EXPECT_EQ(f.clock->sleeps.size(), 1u);
    }
    {
        KeyFixture f;
        f.fake.on("GET", "/v1/models", probe_error(403));
        auto got = validate_key_with_retry(*f.service, "sk-new");
        EXPECT_EQ(got.error().code, "key_forbidden");
        EXPECT_EQ(f.fake.requests().size(), 1u);
        EXPECT_TRUE(f.clock->sleeps.empty());
    }
}

TEST(ForgetCachedKey, DropsOnlyTheMatchingToken) {
    testing::MemorySecretStore store;
    const std::string entry = service::cached_key_entry_name("https://o", -5, "g");
    auto keep = [&](std::string text) { ASSERT_TRUE(store.set(entry, text).has_value()); };
    struct Case {
        const char* stored;
        bool dropped;
    } cases[] = {
        {R"({"token_id":7,"key":"sk-a"})", true},
        {R"({"token_id":8,"key":"sk-a"})", false},
        {R"({"token_id":null,"key":"sk-a"})", false},
        {"garbage", false},
    };
    for (const auto& c : cases) {
        keep(c.stored);
        ASSERT_TRUE(forget_cached_key(store, "https://o", -5, "g", 7).has_value());
        EXPECT_EQ(store.entries().count(entry) == 0, c.dropped) << c.stored;
    }
    EXPECT_TRUE(forget_cached_key(store, "https://o", -5, "g", 7).has_value());  // no entry at all
    EXPECT_EQ(entry, "key|https://o|-5|g");
    store.fail_get = true;
    EXPECT_FALSE(forget_cached_key(store, "https://o", -5, "g", 7).has_value());
}

}  // namespace
}  // namespace vorn::provision
