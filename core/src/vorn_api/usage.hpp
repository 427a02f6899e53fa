#pragma once
// The user's use of the service: the log query, the quota used over a time
// range, the filter texts, and everything a usage-log row shows beyond its
// raw fields (cost text, token figures, price breakdown).
#include "market/currency.hpp"
#include "service/app_error.hpp"
#include "service/site_status.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::service {
struct Service;
struct Session;
}  // namespace vorn::service

namespace vorn::api {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// One item of the usage log (GET "/api/log/self"); absent texts are empty.
struct RawLog {
    std::string model_name;
    std::string token_name;
    std::string group;
    std::string request_id;
    std::string ip;
    std::string other;  // JSON text with the billing details
    std::int64_t created_at = 0;
    std::int64_t quota = 0;
    std::int64_t prompt_tokens = 0;
    std::int64_t completion_tokens = 0;
    std::int64_t use_time = 0;  // seconds
    bool is_stream = false;
};

struct DetailRow {
    std::string label;
    std::string value;
    bool operator==(const DetailRow&) const = default;
};

struct DetailSection {
    std::string title;
    std::vector<DetailRow> rows;
    bool operator==(const DetailSection&) const = default;
};

struct LogDetail {
    std::optional<std::int64_t> speed;  // output tokens per second
    std::string summary;
    std::vector<DetailSection> sections;  // "概览", "Token 明细", "计费详情"
    std::int64_t write_tokens = 0;
    bool operator==(const LogDetail&) const = default;
};

inline constexpr std::size_t kMaxFilterChars = 100;

// "type", "end_timestamp", then "start_timestamp" (start >= 1), "model_name"
// and "token_name" (when not empty). Nothing is trimmed.
QueryPairs build_log_query(std::string_view model, std::string_view key_name, std::int64_t start, std::int64_t end);
// "?" and the pairs form-encoded; empty for no pairs.
std::string query_text(const QueryPairs& pairs);

// The quota charged over the range (GET "/api/log/self/stat").
Result<std::int64_t> fetch_quota_used(service::Service& service, const service::Session& session,
                                      std::string_view model, std::string_view key_name, std::int64_t start,
                                      std::int64_t end);
// The "quota" of a stat reply's data: integers saturate, fractions are cut,
// anything else is 0.
std::int64_t read_quota_used(const json::value& data);

// Trimmed; at most 100 characters and no control character, else
// "invalid_input" "筛选条件过长。".
Result<std::string> clean_filter_text(std::string_view text);

// A non-negative whole number under `key` of the JSON object text `other`.
std::optional<std::int64_t> read_number_field(std::string_view other, std::string_view key);

// The quota in the site's money: "$0.0050", "<$0.0001", "¥7.00", or raw tokens.
std::string format_cost(const service::SiteStatus& site, std::int64_t quota);

std::string group_digits(std::int64_t n);
std::string price_text(const market::CurrencyDisplay& currency, double usd);
std::string per_million_text(const market::CurrencyDisplay& currency, double usd);
std::string ratio_text(double ratio);

// The log list reply's "items" (absent or null: none; each item an object, or
// an array read by position in the RawLog member order), and its "total"
// (0 unless a whole number; negatives count as 0).
Result<std::vector<RawLog>> read_log_items(const json::value& data);
std::int64_t read_log_total(const json::value& data);

LogDetail describe_log_detail(const RawLog& row, std::string_view cost, const market::CurrencyDisplay& currency);

}  // namespace vorn::api
