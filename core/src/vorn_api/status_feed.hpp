#pragma once
// The model status page feed: groups of models with their current state,
// latency, recent checks and uptime, read leniently from an outside document.
#include "util/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::api {

struct StatusHistoryEntry {
    std::string status;
    std::string label;
    std::optional<std::uint64_t> latency_ms;
    std::optional<std::string> checked_at;
    bool operator==(const StatusHistoryEntry&) const = default;
};

struct StatusModel {
    std::string id;
    std::string status;
    std::string label;
    std::optional<std::uint64_t> latency_ms;
    std::optional<std::string> checked_at;
    bool codex = false;  // an OpenAI chat model, which Codex runs directly
    std::vector<StatusHistoryEntry> history;
    std::optional<double> uptime;  // percent with one decimal
    bool operator==(const StatusModel&) const = default;
};

struct StatusGroup {
    std::string id;
    std::string name;
    std::vector<StatusModel> models;
    bool operator==(const StatusGroup&) const = default;
};

inline constexpr std::size_t kMaxShortTextChars = 120;
inline constexpr std::size_t kMaxStatusModels = 500;
inline constexpr std::size_t kMaxStatusHistory = 48;

// The string under `key` of an object, trimmed, not empty, cut to 120 characters.
std::optional<std::string> read_short_text(const json::value& value, std::string_view key);

std::string status_word_label(std::string_view status);

// The group at 0-based `position` of the feed's "groups"; none when it holds
// no usable model.
std::optional<StatusGroup> parse_status_feed(std::size_t position, const json::value& group);

// Walks the groups, then their models, in order.
struct StatusModelCursor {
    std::size_t group = 0;
    std::size_t model = 0;
};
// A copy of the next model whose `codex` is set, or none at the end.
std::optional<StatusModel> next_flagged_status_model(const std::vector<StatusGroup>& groups, StatusModelCursor& cursor);

inline constexpr std::size_t kMaxStatusGroups = 100;

// The whole feed as the status page shows it.
struct StatusReport {
    std::string overall_status;
    std::string overall_label;
    std::string overall_message;
    std::optional<std::string> generated_at;
    std::vector<StatusGroup> groups;
    std::vector<StatusModel> models;  // the flagged models of every group, in order
    std::int64_t fetched_at = 0;      // Unix milliseconds
    bool operator==(const StatusReport&) const = default;
};

// Reads the feed's root (a JSON object); malformed parts are left out, never an error.
StatusReport build_status_report(const json::value& root, std::int64_t fetched_at);

// {overallStatus, overallLabel, overallMessage, generatedAt, groups, models, fetchedAt}.
json::value status_report_to_json(const StatusReport& report);

}  // namespace vorn::api
