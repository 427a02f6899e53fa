/*
 * Builds the sample status feed document served by the status fake: two groups of models,
 * per-model histories whose checks vary in status and latency, and an "overall" block.
 */
#include "fakes/fake_status_host.hpp"

namespace vorn::testing {

json::value FakeStatusHost::sample_feed() {
    // Each history entry carries a status, a latency and a check time; passing nullptr gives a
    // JSON null latency, as a failed check would have.
    auto check = [](const char* status, json::value latency, const char* at) {
        return json::object{{"status", status}, {"latency_ms", latency}, {"checked_at", at}};
    };
    json::array gpt_history{check("operational", 820, "2026-12-13T15:00:00Z"), check("degraded", 2400, "2026-12-13T15:05:00Z"),
                            check("operational", 790, "2026-12-13T15:10:00Z")};
    // Null latencies sit beside a fractional one, so a reader of the feed must handle null,
    // integer and non-integer latency values.
    json::array claude_history{check("outage", nullptr, "2026-12-13T15:00:00Z"), check("timeout", nullptr, "2026-12-13T15:05:00Z"),
                               check("operational", 1310.6, "2026-12-13T15:10:00Z")};
    // The second model of the first group has only an id and a status, covering entries with no
    // latency, check time or history.
    return json::object{
        {"overall", json::object{{"status", "degraded"}, {"updated_at", "2026-12-13T15:10:00Z"}}},
        {"groups",
         json::array{
             json::object{{"id", "openai"}, {"name", "OpenAI"},
                          {"models", json::array{json::object{{"id", "gpt-5"}, {"status", "operational"}, {"latency_ms", 790},
                                                              {"checked_at", "2026-12-13T15:10:00Z"}, {"history", gpt_history}},
                                                 json::object{{"id", "text-embedding-3-large"}, {"status", "operational"}}}}},
             json::object{{"id", "anthropic"}, {"name", "Anthropic"},
                          {"models", json::array{json::object{{"id", "claude-sonnet-4-5"}, {"status", "operational"},
                                                              {"latency_ms", 1310.6}, {"history", claude_history}}}}},
         }},
    };
}

}  // namespace vorn::testing
