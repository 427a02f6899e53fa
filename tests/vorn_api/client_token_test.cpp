/*
 * Checks two token rules: which names count as the client's own for a given group, and when a
 * token counts as restricted. A name matches if it is the fixed client name, if it is plain "Vorn
 * Codex", or if it is "Vorn Codex · " followed by the group cut to fit a byte budget. A token is
 * restricted when its model limits are both enabled and non-blank, or when its address list is
 * non-blank.
 */
#include "vorn_api/client_token.hpp"

#include <gtest/gtest.h>

namespace vorn::provision {
namespace {

TEST(ClientTokenName, MatchesTheClientsOwnNames) {
    // This pins the byte length of the fixed name, so any edit to its text is caught here before
    // the name cases below.
    EXPECT_EQ(kClientTokenName.size(), 44u);
    // "Vorn Codex · " is 14 bytes, leaving 36 for the group; "组" is 3 bytes.
    const std::string twelve_chinese = "组组组组组组组组组组组组";
    // Here is the worked budget. The 14-byte prefix plus 12 × 3 bytes exactly fills 50, so twelve
    // characters match. The thirteenth would reach 53, so a name that includes it never matches.
    const std::string thirteen_chinese = twelve_chinese + "组";
    struct Case {
        std::string name;
        std::string group;
        bool want;
    } cases[] = {
        {"Vorn 客户端自动创建，请勿删除！", "any", true},
        {"Vorn Codex", "vip", true},
        {"Vorn Codex", "", true},
        {"Vorn Codex · vip", "vip", true},
        {"Vorn Codex · vip", "default", false},
        {"Vorn Codex · ", "", false},
        {"vorn codex", "", false},
        {"Vorn Codex · " + twelve_chinese, thirteen_chinese, true},
        {"Vorn Codex · " + thirteen_chinese, thirteen_chinese, false},
        {"Vorn Codex · " + std::string(36, 'g'), std::string(40, 'g'), true},
        {"Vorn Codex · " + std::string(37, 'g'), std::string(40, 'g'), false},
        // A character that would cross 50 bytes ends the name, nothing after it is added.
        {"Vorn Codex · " + std::string(34, 'g'), std::string(34, 'g') + "组a", true},
    };
    // Each failure prints the name and the group, so the failing row can be found.
    for (const auto& c : cases) EXPECT_EQ(is_client_token_name(c.name, c.group), c.want) << c.name << " / " << c.group;
}

// Model limits count only when the flag is on and the text is not blank. The blank test also
// covers the full-width space U+3000. The address list counts whenever it is non-blank, whatever
// the flag says.
TEST(TokenRestriction, ModelLimitsOnlyWhenEnabledAndAddressesAlways) {
    struct Case {
        bool limits_on;
        const char* limits;
        const char* ips;
        bool want;
    } cases[] = {
        {false, "", "", false},
        {true, "", "", false},
        {true, " \u3000\n", "", false},
        {true, "gpt-5", "", true},
        {false, "gpt-5", "", false},
        {false, "", " ", false},
        {false, "", "10.0.0.1", true},
        {false, "", "\t10.0.0.1\n", true},
    };
    for (const auto& c : cases) {
        api::Token t;
        t.model_limits_enabled = c.limits_on;
        t.model_limits = c.limits;
        t.allow_ips = c.ips;
        EXPECT_EQ(token_is_restricted(t), c.want) << c.limits_on << " '" << c.limits << "' '" << c.ips << "'";
    }
}

}  // namespace
}  // namespace vorn::provision
