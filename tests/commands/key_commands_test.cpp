/*
 * Tests the API-key commands and currency against a fake web service. Most tests sign in through
 * the fixture, register canned replies per method and path with f.fake.on, call a command by name,
 * and check the reply. They also check the request bodies the fake received, the secret store and
 * the log text. The helpers build token records and form inputs from fixed defaults, which each
 * test overrides member by member.
 */
#include "command_fixture.hpp"

#include "vorn_api/client_token.hpp"
#include "service/secret_store.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>

namespace vorn::app {
namespace {

using testing::CommandFixture;
using testing::error_of;
using testing::FakeReply;
using Kind = CommandReply::Kind;

constexpr std::int64_t kFarFuture = 4'000'000'000;

// Builds a token record as the service lists it. By default it is enabled (status 1), in group
// default, never expiring (-1), with 1,000,000 quota remaining and 250,000 used.
json::object token(std::int64_t id, std::string name, json::object changes = {}) {
    json::object t{{"id", id},
                   {"name", std::move(name)},
                   {"status", 1},
                   {"group", "default"},
                   {"expired_time", -1},
                   {"remain_quota", 1'000'000},
                   {"unlimited_quota", false},
                   {"used_quota", 250'000},
                   {"created_time", 1000},
                   {"accessed_time", 2000},
                   {"key", "abcd**********wxyz"},
                   {"model_limits_enabled", false},
                   {"model_limits", ""},
                   {"allow_ips", ""},
                   {"cross_group_retry", false}};
    // Changes are applied after the defaults, so a key in changes replaces the default of the same
    // name or adds a new member.
    for (const auto& c : changes) t[c.key()] = c.value();
    return t;
}

void serve_tokens(CommandFixture& f, json::array tokens) {
    // total is set to the number of items served.
    const auto total = static_cast<std::int64_t>(tokens.size());
    f.fake.on("GET", "/api/token/", FakeReply::ok(json::object{{"items", std::move(tokens)}, {"total", total}}));
}

// The service offers only the groups default and auto, so any other group, such as vip below, is
// unknown to it.
void serve_groups(CommandFixture& f) {
    f.fake.on("GET", "/api/user/self/groups",
              FakeReply::ok(json::object{{"default", json::object{{"desc", "默认"}}},
                                         {"auto", json::object{{"desc", "自动"}}}}));
}

// Builds the create/update input: name ci, group default, no expiry, limited quota of amount 2.
// Members in changes overwrite these by key.
json::object form(json::object changes = {}) {
    json::object in{{"name", "ci"}, {"group", "default"}, {"expiresAt", nullptr}, {"unlimited", false},
                    {"amount", 2}};
    for (const auto& c : changes) in[c.key()] = c.value();
    return in;
}

// Returns the parsed bodies of the requests to /api/token/ made with the given method, in the
// order they were sent.
std::vector<json::value> sent_bodies(const CommandFixture& f, std::string_view method) {
    std::vector<json::value> out;
    for (const auto& r : f.fake.requests_to("/api/token/")) {
        if (r.method == method) out.push_back(*json::parse(r.body).parsed);
    }
    return out;
}

TEST(ApiKeys, RowsCarryStatusMoneyHintAndTheKeyCodexUses) {
    CommandFixture f;
    f.sign_in();
    std::string long_name(70, 'n');
    // Each token covers one case. Token 1 carries the client token name and is unlimited. Token 2
    // has a 70-character name, negative quota and an access time equal to its creation time. Token
    // 3 expired at time 1 and has no key. Token 4 is disabled, with padded, gappy model limits and
    // IPs. Token 5 has a shorter mask and is in group auto.
    serve_tokens(f, {token(1, std::string(provision::kClientTokenName), {{"unlimited_quota", true}}),
                     token(2, long_name, {{"remain_quota", -5}, {"accessed_time", 1000}}),
                     token(3, "old", {{"expired_time", 1}, {"status", 1}, {"key", ""}}),
                     token(4, "off", {{"status", 2},
                                      {"model_limits_enabled", true},
                                      {"model_limits", ", gpt-5 , ,claude,"},
                                      {"allow_ips", " 10.0.0.1\n"}}),
                     token(5, "short", {{"key", "abc****wxyz"}, {"group", "auto"}, {"cross_group_retry", true}})});
    // The configured key sk-abcd1234567wxyz starts with abcd and ends with wxyz, matching the
    // visible ends of token 1's mask abcd**********wxyz. That match is why row 0 comes back with
    // inUse true.
    std::filesystem::create_directories(f.dir / "codex-home");
    std::ofstream(f.dir / "codex-home" / "config.toml")
        << "model_provider = \"vorn\"\n[model_providers.vorn]\nexperimental_bearer_token = \"sk-abcd1234567wxyz\"\n";

    auto reply = f.call("api_keys");
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    const auto& rows = reply.value.as_array();
    ASSERT_EQ(rows.size(), 5u);
    // Row 0 shows the full row shape. A used quota of 250,000 displays as $0.50, so 500,000 quota
    // units make a dollar. An unlimited key has an empty remaining and amount 0.0, and own is true
    // for the client token name.
    EXPECT_EQ(json::write_compact(rows[0]),
              R"({"id":1,"name":")" + std::string(provision::kClientTokenName) +
                  R"(","group":"default","hint":"sk-abcd…wxyz","status":"enabled","unlimited":true,)"
                  R"("remaining":"","used":"$0.50","createdAt":1000,"lastUsedAt":2000,"expiresAt":null,)"
                  R"("own":true,"inUse":true,"restricted":false,"amount":0.0,"modelLimits":[],"allowIps":"",)"
                  R"("crossGroupRetry":false})");
    // Names are cut to 60 characters: 70 n's go in and 60 come out.
    EXPECT_EQ(rows[1].at("name"), json::value(std::string(60, 'n')));
    EXPECT_EQ(rows[1].at("status"), "exhausted");
    // A negative remain quota (-5) marks the key exhausted and shows as $0.00 with amount 0.
    EXPECT_EQ(rows[1].at("remaining"), "$0.00");
    EXPECT_EQ(rows[1].at("amount"), 0.0);
    // accessed_time equals created_time (both 1000) here, and lastUsedAt comes back as 0.
    EXPECT_EQ(rows[1].at("lastUsedAt"), 0);
    EXPECT_EQ(rows[2].at("status"), "expired");
    EXPECT_EQ(rows[2].at("expiresAt"), 1);
    // A blank key gives a hint of just the prefix and the ellipsis.
    EXPECT_EQ(rows[2].at("hint"), "sk-…");
    EXPECT_EQ(rows[3].at("status"), "disabled");
    // model_limits is split on commas, trimmed, and stripped of empty entries. allowIps is
    // trimmed.
    EXPECT_EQ(json::write_compact(rows[3].at("modelLimits")), R"(["gpt-5","claude"])");
    EXPECT_EQ(rows[3].at("allowIps"), "10.0.0.1");
    EXPECT_EQ(rows[3].at("restricted"), true);
    // Token 4 keeps the default 1,000,000 quota: 1,000,000 / 500,000 = 2.0.
    EXPECT_EQ(rows[3].at("amount"), 2.0);
    // Three visible characters are too few to tell the keys apart.
    EXPECT_EQ(rows[4].at("inUse"), false);
    EXPECT_EQ(rows[4].at("crossGroupRetry"), true);
    // Listing keys writes nothing to the log.
    EXPECT_EQ(f.log_text(), "");
}

TEST(ApiKeys, SignedOutAndRefusedSessions) {
    CommandFixture f;
    // Before sign-in, the command answers need_login.
    EXPECT_EQ(f.call("api_keys").value, error_of("need_login", "请先登录。"));
    f.sign_in();
    // A 401 from the token list maps to unauthorized and ends the session, so the next call gets
    // need_login again.
    f.fake.on("GET", "/api/token/", FakeReply::json(401, json::object{{"success", false}, {"message", ""}}));
    auto reply = f.call("api_keys");
    EXPECT_EQ(reply.value.at("code"), "unauthorized");
    EXPECT_EQ(f.call("api_keys").value, error_of("need_login", "请先登录。"));
}

// The name is trimmed to 50 a's. count 3 sends three POSTs, and the reply is the number created.
// The model limits are trimmed and de-duplicated to gpt-5, and the IPs are de-duplicated and
// joined by newlines. remain_quota is amount 2 × 500,000 = 1,000,000, and a null expiresAt becomes
// expired_time -1.
TEST(ApiKeyCreate, SendsOneBodyPerKeyWithSuffixedNames) {
    CommandFixture f;
    f.sign_in();
    serve_groups(f);
    f.fake.on("POST", "/api/token/", FakeReply::ok(nullptr));
    auto in = form({{"name", "  " + std::string(50, 'a') + " "},
                    {"count", 3},
                    {"modelLimits", json::array{" gpt-5 ", "gpt-5", ""}},
                    {"allowIps", "10.0.0.1, 10.0.0.1\n10.1.0.0/16"},
                    {"crossGroupRetry", true}});
    auto reply = f.call("api_key_create", json::object{{"input", in}});
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    EXPECT_EQ(reply.value, 3);
    auto bodies = sent_bodies(f, "POST");
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(json::write_compact(bodies[0]),
              R"({"name":")" + std::string(50, 'a') +
                  R"(","unlimited_quota":false,"remain_quota":1000000,"expired_time":-1,"group":"default",)"
                  R"("model_limits_enabled":true,"model_limits":"gpt-5","allow_ips":"10.0.0.1\n10.1.0.0/16",)"
                  R"("cross_group_retry":false})");
    // Keys after the first keep the length at 50: 43 a's, a hyphen, and six lowercase letters or
    // digits. The two suffixes must differ.
    std::set<std::string> suffixes;
    for (std::size_t i = 1; i < 3; ++i) {
        std::string name(bodies[i].at("name").as_string());
        ASSERT_EQ(name.size(), 50u);
        EXPECT_EQ(name.substr(0, 44), std::string(43, 'a') + "-");
        for (char c : name.substr(44)) EXPECT_TRUE(std::islower(c) || std::isdigit(c)) << name;
        suffixes.insert(name.substr(44));
    }
    EXPECT_EQ(suffixes.size(), 2u);
}

// Each case overrides one member. A blank name, a count outside 1 to 20 (both 21 and 0), a /33
// prefix and a group the service does not list are all refused.
TEST(ApiKeyCreate, RefusalsAreLoggedWithTheirLabel) {
    struct Case {
        json::object changes;
        json::value error;
    };
    const std::vector<Case> cases = {
        {{{"name", " "}}, error_of("invalid_input", "请输入密钥名称。")},
        {{{"name", "a\tb"}}, error_of("invalid_input", "名称过长（最多 16 个汉字或 50 个英文字符）。")},
        {{{"group", "vip"}}, error_of("not_found", "所选分组当前不可用，请重新选择。")},
        {{{"count", 21}}, error_of("invalid_input", "一次最多创建 20 个。")},
        {{{"count", 0}}, error_of("invalid_input", "一次最多创建 20 个。")},
        {{{"allowIps", "10.0.0.0/33"}}, error_of("invalid_input", "IP 白名单里的“10.0.0.0/33”网段写法不正确。")},
    };
    CommandFixture f;
    f.sign_in();
    serve_groups(f);
    for (const auto& c : cases) {
        auto reply = f.call("api_key_create", json::object{{"input", form(c.changes)}});
        EXPECT_EQ(reply.value, c.error) << json::write_compact(c.changes);
        // The log line is the command's label, the failure word, the code in brackets, then the
        // message.
        const std::string line = "新建密钥 失败 [" + std::string(reply.value.at("code").as_string()) + "] " +
                                 std::string(reply.value.at("message").as_string());
        EXPECT_NE(f.log_text().find(line), std::string::npos) << line;
    }
    // Every refusal happens before any create request goes out.
    EXPECT_TRUE(sent_bodies(f, "POST").empty());
}

TEST(ApiKeyCreate, AFailureAfterSomeKeysNamesHowManyWereCreated) {
    CommandFixture f;
    f.sign_in();
    serve_groups(f);
    // The three replies are used in order. The third request is refused with the service's
    // message.
    f.fake.on("POST", "/api/token/",
              std::vector<FakeReply>{FakeReply::ok(nullptr), FakeReply::ok(nullptr), FakeReply::refusal("满了")});
    auto reply = f.call("api_key_create", json::object{{"input", form({{"count", 5}})}});
    // Creation stops at the first refusal, even though count was 5. The reply says two were
    // created and adds the service's message.
    EXPECT_EQ(reply.value, error_of("server", "已创建 2 个，其余未创建：满了"));
    EXPECT_EQ(sent_bodies(f, "POST").size(), 3u);
    EXPECT_NE(f.log_text().find("新建密钥 失败 [server] 已创建 2 个，其余未创建：满了"), std::string::npos);
}

TEST(ApiKeyCreate, MalformedInputIsRefusedBeforeTheBody) {
    CommandFixture f;
    f.sign_in();
    // A fractional expiry, a negative count and a non-string model id fail at input parsing, so
    // the command body never runs and nothing is logged.
    for (auto bad : {form({{"expiresAt", 1.5}}), form({{"count", -1}}), form({{"modelLimits", json::array{1}}})}) {
        EXPECT_EQ(f.call("api_key_create", json::object{{"input", bad}}).kind, Kind::rejected);
    }
    json::object no_name = form();
    no_name.erase("name");
    EXPECT_EQ(f.call("api_key_create", json::object{{"input", no_name}}).kind, Kind::rejected);
    EXPECT_EQ(f.log_text(), "");
}

// The call's text as the shells read it: a member of the input given twice is
// refused before the body runs, whichever value came last.
TEST(ApiKeyCreate, AMemberGivenTwiceIsRefusedBeforeTheBody) {
    struct Case {
        const char* input;
        bool refused;
    };
    // null followed by a value also counts as given twice. The last two cases are accepted: a
    // duplicate of a member the command ignores, and repeated values inside one array.
    const Case cases[] = {
        {R"({"name":"a","name":"b","group":"default","unlimited":true})", true},
        {R"({"name":"a","group":"default","unlimited":true,"unlimited":false})", true},
        {R"({"name":"a","group":"default","unlimited":false,"amount":1,"amount":2})", true},
        {R"({"name":"a","group":"default","unlimited":true,"count":null,"count":2})", true},
        {R"({"name":"a","group":"default","unlimited":true,"modelLimits":[],"modelLimits":["m"]})", true},
        {R"({"name":"a","group":"default","unlimited":true,"note":1,"note":2})", false},  // ignored member
        {R"({"name":"a","group":"default","unlimited":true,"modelLimits":["m","m"]})", false},
    };
    CommandFixture f;
    f.sign_in();
    serve_groups(f);
    f.fake.on("POST", "/api/token/", FakeReply::ok(nullptr));
    for (const auto& c : cases) {
        // Requests are cleared for each case, so the emptiness checks see only this case's
        // traffic.
        f.fake.clear_requests();
        // call_text passes the raw JSON text, so duplicate members reach the reader instead of
        // being merged by building a json::object.
        auto reply = f.call_text("api_key_create", std::string(R"({"input":)") + c.input + "}");
        if (c.refused) {
            EXPECT_EQ(reply.kind, Kind::rejected) << c.input;
            EXPECT_NE(reply.value.as_string().find("given twice"), std::string::npos) << c.input;
            EXPECT_TRUE(f.fake.requests_to("/api/token/").empty()) << c.input;
            // Not even the groups lookup is made, so the refusal comes before any body work.
            EXPECT_TRUE(f.fake.requests_to("/api/user/self/groups").empty()) << c.input;
        } else {
            EXPECT_EQ(reply.kind, Kind::ok) << c.input << " " << json::write_compact(reply.value);
        }
    }
    // api_key_update applies the same duplicate check to its input.
    auto update = f.call_text("api_key_update", R"({"id":3,"input":{"name":"a","group":"g","group":"default","unlimited":true}})");
    EXPECT_EQ(update.kind, Kind::rejected);
    EXPECT_EQ(f.log_text(), "");
}

TEST(ApiKeyUpdate, KeepsAnUntouchedQuotaAndTheKeysOwnGroupAndExpiry) {
    CommandFixture f;
    f.sign_in();
    serve_groups(f);
    serve_tokens(f, {token(7, "mine", {{"group", "retired"}, {"expired_time", 5}, {"remain_quota", 6'170'123}})});
    f.fake.on("PUT", "/api/token/", FakeReply::ok(nullptr));
    // The form repeats the key's own group retired and expiry 5. Both are accepted even though
    // retired is not a served group, and both are sent unchanged. The amount 12.34 matches
    // 6,170,123 / 500,000 = 12.340246 rounded, so the exact remain_quota 6,170,123 is kept. count
    // 99 does not appear in the body.
    auto in = form({{"name", "mine"}, {"group", "retired"}, {"expiresAt", 5}, {"amount", 12.34}, {"count", 99}});
    auto reply = f.call("api_key_update", json::object{{"id", 7}, {"input", in}});
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    EXPECT_TRUE(reply.value.is_null());
    auto bodies = sent_bodies(f, "PUT");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(json::write_compact(bodies[0]),
              R"({"name":"mine","unlimited_quota":false,"remain_quota":6170123,"expired_time":5,"group":"retired",)"
              R"("model_limits_enabled":false,"model_limits":"","allow_ips":"","cross_group_retry":false,"id":7})");

    // Id 8 is not in the listing, so the update fails with not_found, and the failure is logged
    // under its label.
    auto gone = f.call("api_key_update", json::object{{"id", 8}, {"input", in}});
    EXPECT_EQ(gone.value, error_of("not_found", "该密钥已不存在，请刷新后重试。"));
    EXPECT_NE(f.log_text().find("修改密钥 失败 [not_found] 该密钥已不存在，请刷新后重试。"), std::string::npos);
}

TEST(ApiKeySetEnabled, SendsTheStatusOnlyChangeAndLogsFailuresByDirection) {
    CommandFixture f;
    f.sign_in();
    // The replies are used in order: the first succeeds and the next two are refused.
    f.fake.on("PUT", "/api/token/", std::vector<FakeReply>{FakeReply::ok(nullptr), FakeReply::refusal("不行"),
                                                           FakeReply::refusal("也不行")});
    EXPECT_TRUE(f.call("api_key_set_enabled", json::object{{"id", 3}, {"enabled", false}}).value.is_null());
    auto sent = f.fake.requests_to("/api/token/");
    ASSERT_EQ(sent.size(), 1u);
    // A status-only change is a PUT with status_only=true. Status 2 disables the key and 1 enables
    // it.
    EXPECT_EQ(sent[0].query, "status_only=true");
    EXPECT_EQ(sent[0].body, R"({"id":3,"status":2})");

    EXPECT_EQ(f.call("api_key_set_enabled", json::object{{"id", 3}, {"enabled", false}}).value,
              error_of("server", "不行"));
    EXPECT_EQ(f.call("api_key_set_enabled", json::object{{"id", 3}, {"enabled", true}}).value,
              error_of("server", "也不行"));
    EXPECT_EQ(f.fake.requests_to("/api/token/").back().body, R"({"id":3,"status":1})");
    const auto log = f.log_text();
    // The log label depends on direction: disabling and enabling fail under different labels.
    EXPECT_NE(log.find("停用密钥 失败 [server] 不行"), std::string::npos);
    EXPECT_NE(log.find("启用密钥 失败 [server] 也不行"), std::string::npos);
}

TEST(ApiKeyDelete, ForgetsTheStoredCopyOnlyForTheDeletedOwnKey) {
    CommandFixture f;
    f.sign_in();
    // The stored copy is keyed by the service origin, user 42 and group default, and
    // serialize_cached_key records token id 9 with its key.
    const auto entry = service::cached_key_entry_name(f.service->origin, 42, "default");
    ASSERT_TRUE(f.secrets->set(entry, service::serialize_cached_key({9, "sk-own"})));
    serve_tokens(f, {token(9, "Vorn Codex"), token(10, "other")});
    f.fake.on("DELETE", "/api/token/10", FakeReply::ok(nullptr));
    f.fake.on("DELETE", "/api/token/9", FakeReply::ok(nullptr));
    f.fake.on("DELETE", "/api/token/77", FakeReply::ok(nullptr));

    // Deleting token 10 leaves the stored copy for token 9 in place.
    EXPECT_TRUE(f.call("api_key_delete", json::object{{"id", 10}}).value.is_null());
    EXPECT_EQ(f.secrets->entries().count(entry), 1u);
    // An id the list does not hold is still deleted; the stored copy stays.
    EXPECT_TRUE(f.call("api_key_delete", json::object{{"id", 77}}).value.is_null());
    EXPECT_EQ(f.fake.requests_to("/api/token/77").size(), 1u);
    EXPECT_EQ(f.secrets->entries().count(entry), 1u);
    // Deleting token 9, the id the stored copy records, removes the entry.
    EXPECT_TRUE(f.call("api_key_delete", json::object{{"id", 9}}).value.is_null());
    EXPECT_EQ(f.secrets->entries().count(entry), 0u);
}

TEST(ApiKeyDelete, AStoreFailureAfterDeletionStillSucceedsAndServiceFailuresAreLogged) {
    CommandFixture f;
    f.sign_in();
    serve_tokens(f, {token(9, "Vorn Codex")});
    f.fake.on("DELETE", "/api/token/9", std::vector<FakeReply>{FakeReply::ok(nullptr), FakeReply::refusal("")});
    // fail_get makes reads from the store fail. The delete still reports success after the service
    // accepted it.
    f.secrets->fail_get = true;
    EXPECT_TRUE(f.call("api_key_delete", json::object{{"id", 9}}).value.is_null());
    // The second DELETE is refused with an empty message and comes back as the generic server
    // message, which is logged.
    EXPECT_EQ(f.call("api_key_delete", json::object{{"id", 9}}).value, error_of("server", "操作没有成功。"));
    EXPECT_NE(f.log_text().find("删除密钥 失败 [server] 操作没有成功。"), std::string::npos);
}

TEST(ApiKeyReveal, AddsThePrefixAndNeverLogs) {
    struct Case {
        json::value data;
        json::value answer;
    };
    // The key is trimmed, and sk- is added only if it is missing. A blank key becomes a server
    // error.
    const std::vector<Case> cases = {
        {json::object{{"key", " abc123 "}}, "sk-abc123"},
        {json::object{{"key", "sk-abc123"}}, "sk-abc123"},
        {json::object{{"key", "   "}}, error_of("server", "网站没有返回密钥，请到网站上检查这个令牌。")},
    };
    CommandFixture f;
    EXPECT_EQ(f.call("api_key_reveal", json::object{{"id", 5}}).value, error_of("need_login", "请先登录。"));
    f.sign_in();
    for (const auto& c : cases) {
        // Registering the same route again replaces the canned reply for each case.
        f.fake.on("POST", "/api/token/5/key", FakeReply::ok(c.data));
        EXPECT_EQ(f.call("api_key_reveal", json::object{{"id", 5}}).value, c.answer) << json::write_compact(c.data);
    }
    EXPECT_EQ(f.log_text(), "");
}

TEST(ApiKeyModels, ListsNonBlankIdsInModelOrderWithVendors) {
    CommandFixture f;
    f.sign_in();
    f.fake.on("GET", "/api/user/models",
              FakeReply::ok(json::array{"claude-sonnet-4-5", "  ", "gpt-5", "gpt-5", " x "}));
    auto reply = f.call("api_key_models", json::object{{"group", "vip team"}});
    ASSERT_EQ(reply.kind, Kind::ok) << json::write_compact(reply.value);
    const auto& ids = reply.value.as_array();
    ASSERT_EQ(ids.size(), 4u);
    // The ids come back grouped by vendor: the gpt-5 entries first, then claude-sonnet-4-5, then
    // the unmatched " x " last.
    EXPECT_EQ(json::write_compact(ids[0]), R"({"id":"gpt-5","vendor":"GPT"})");
    EXPECT_EQ(ids[1].at("id"), "gpt-5");
    EXPECT_EQ(ids[2].at("vendor"), "Claude");
    EXPECT_EQ(ids[3].at("id"), " x ");
    // The group is form-encoded in the query, so its space becomes +.
    EXPECT_EQ(f.fake.requests_to("/api/user/models")[0].query, "group=vip+team");

    // A null data field gives an empty list, while an object where an array is expected is a
    // format error.
    f.fake.on("GET", "/api/user/models", FakeReply::ok(nullptr));
    EXPECT_EQ(json::write_compact(f.call("api_key_models", json::object{{"group", ""}}).value), "[]");
    f.fake.on("GET", "/api/user/models", FakeReply::ok(json::object{}));
    EXPECT_EQ(f.call("api_key_models", json::object{{"group", ""}}).value,
              error_of("server", "网站返回的数据格式和预期不一致。"));
}

// Without signing in, currency reads /api/status. An empty status gives $ at rate 1.0, CNY with a
// zero exchange rate still gives rate 1.0, and CUSTOM takes its own rate of 2.5 with the sign ¤.
TEST(Currency, AnswersSignedOutFromTheSiteStatus) {
    struct Case {
        json::object status;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {{}, R"({"symbol":"$","rate":1.0,"tokens":false})"},
        {{{"quota_display_type", "CNY"}, {"usd_exchange_rate", 0}}, R"({"symbol":"¥","rate":1.0,"tokens":false})"},
        {{{"quota_display_type", "CUSTOM"}, {"custom_currency_exchange_rate", 2.5}},
         R"({"symbol":"¤","rate":2.5,"tokens":false})"},
    };
    for (const auto& c : cases) {
        CommandFixture f;
        f.fake.on("GET", "/api/status", FakeReply::ok(c.status));
        EXPECT_EQ(json::write_compact(f.call("currency").value), c.answer);
    }
}

}  // namespace
}  // namespace vorn::app
