/*
 * Reads a status feed into a StatusReport and writes such a report back out as JSON with
 * camel-case keys. The feed holds "groups" of "models", each with a status, latency, check time
 * and history. Reading is lenient: missing texts become "unknown" or none, groups without readable
 * models are dropped, and groups, models and history points are capped. After parsing, a cursor
 * walks all groups in order and copies every model flagged codex into the report's separate model
 * list.
 */
#include "vorn_api/status_feed.hpp"

#include "models/models.hpp"
#include "util/utf8.hpp"

#include <cmath>
#include <limits>

namespace vorn::api {
namespace {

constexpr std::string_view kUnknown = "unknown";

// An unsigned value is kept and a negative integer gives none. A double is rounded, so 12.6 gives
// 13; NaN and negatives give none. A double of 2^64 or more, including infinity, saturates to the
// largest uint64.
std::optional<std::uint64_t> read_latency(const json::value& value) {
    const json::value* v = json::find(value, "latency_ms");
    if (!v) return std::nullopt;
    if (v->is_uint64()) return v->get_uint64();
    if (v->is_int64()) {
        if (v->get_int64() < 0) return std::nullopt;
        return std::uint64_t(v->get_int64());
    }
    if (v->is_double()) {
        const double d = v->get_double();
        if (std::isnan(d) || d < 0) return std::nullopt;
        const double r = std::round(d);
        if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
        return std::uint64_t(r);
    }
    return std::nullopt;
}

StatusHistoryEntry read_history_entry(const json::value& value) {
    StatusHistoryEntry e;
    // A missing or blank status becomes "unknown", and its label is derived from that.
    e.status = read_short_text(value, "status").value_or(std::string(kUnknown));
    e.label = status_word_label(e.status);
    e.latency_ms = read_latency(value);
    e.checked_at = read_short_text(value, "checked_at");
    return e;
}

// "stale", "unknown" and "unchecked" points are not judged. "operational" and "degraded" count as
// good, and every other status counts as bad. For example, 2 good of 3 judged gives round(666.67)
// / 10 = 66.7. With nothing judged there is no uptime.
std::optional<double> uptime_of(const std::vector<StatusHistoryEntry>& history) {
    std::uint64_t judged = 0;
    std::uint64_t good = 0;
    for (const auto& e : history) {
        if (e.status == "stale" || e.status == kUnknown || e.status == "unchecked") continue;
        ++judged;
        if (e.status == "operational" || e.status == "degraded") ++good;
    }
    if (judged == 0) return std::nullopt;
    return std::round(double(good) * 1000.0 / double(judged)) / 10.0;
}

std::optional<StatusModel> read_model(const json::value& value) {
    auto id = read_short_text(value, "id");
    // A model without a non-blank string id is dropped.
    if (!id) return std::nullopt;
    StatusModel m;
    m.id = std::move(*id);
    m.status = read_short_text(value, "status").value_or(std::string(kUnknown));
    if (const json::value* history = json::find(value, "history"); history && history->is_array()) {
        for (const auto& e : history->get_array())
            if (e.is_object()) m.history.push_back(read_history_entry(e));
        // Only the last kMaxStatusHistory points are kept; surplus entries are removed from the
        // front of the array.
        if (m.history.size() > kMaxStatusHistory)
            m.history.erase(m.history.begin(), m.history.end() - std::ptrdiff_t(kMaxStatusHistory));
    }
    m.label = status_word_label(m.status);
    m.latency_ms = read_latency(value);
    m.checked_at = read_short_text(value, "checked_at");
    m.codex = models::is_openai_chat_model(m.id);
    m.uptime = uptime_of(m.history);
    return m;
}

}  // namespace

// A non-object value gives none, which build_status_report relies on when "overall" is absent. The
// text is trimmed, blank text gives none, and the rest is cut to kMaxShortTextChars characters.
std::optional<std::string> read_short_text(const json::value& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    const json::value* v = json::find(value.get_object(), key);
    if (!v || !v->is_string()) return std::nullopt;
    const std::string_view text = utf8::trim(std::string_view(v->get_string()));
    if (text.empty()) return std::nullopt;
    return std::string(utf8::take_chars(text, kMaxShortTextChars));
}

std::string status_word_label(std::string_view status) {
    if (status == "operational") return "正常";
    if (status == "degraded") return "响应较慢";
    if (status == "outage") return "暂不可用";
    if (status == "timeout") return "暂时无响应";
    if (status == "unchecked") return "待检测";
    if (status == "stale") return "数据待更新";
    return "状态待确认";
}

std::optional<StatusGroup> parse_status_feed(std::size_t position, const json::value& group) {
    const json::value* models = json::find(group, "models");
    if (!group.is_object() || !models || !models->is_array()) return std::nullopt;
    StatusGroup g;
    for (const auto& e : models->get_array()) {
        // The cap counts only models that were read, not dropped entries.
        if (g.models.size() == kMaxStatusModels) break;
        if (auto m = read_model(e)) g.models.push_back(std::move(*m));
    }
    if (g.models.empty()) return std::nullopt;
    // The fallback id is "group-" plus the 1-based position in the feed array, counting skipped
    // entries, so the third entry gives "group-3". The name falls back to the id.
    g.id = read_short_text(group, "id").value_or("group-" + std::to_string(position + 1));
    g.name = read_short_text(group, "name").value_or(g.id);
    return g;
}

std::optional<StatusModel> next_flagged_status_model(const std::vector<StatusGroup>& groups, StatusModelCursor& cursor) {
    while (cursor.group < groups.size()) {
        const auto& models = groups[cursor.group].models;
        while (cursor.model < models.size()) {
            // The index advances before the return, so the next call resumes after the returned
            // model. The end of a group moves the cursor to the next group's first model.
            const StatusModel& m = models[cursor.model++];
            if (m.codex) return m;
        }
        ++cursor.group;
        cursor.model = 0;
    }
    return std::nullopt;
}

namespace {

// Absent text becomes JSON null rather than an empty string.
json::value text_or_null(const std::optional<std::string>& text) {
    return text ? json::value(*text) : json::value(nullptr);
}

json::value latency_json(const std::optional<std::uint64_t>& latency) {
    return latency ? json::value(*latency) : json::value(nullptr);
}

// The same shape is written for each group's models and for the flagged model list.
json::array serialize_status_models(const std::vector<StatusModel>& models) {
    json::array out;
    for (const auto& m : models) {
        json::array history;
        for (const auto& p : m.history) {
            json::object point;
            point["status"] = p.status;
            point["label"] = p.label;
            point["latencyMs"] = latency_json(p.latency_ms);
            point["checkedAt"] = text_or_null(p.checked_at);
            history.push_back(std::move(point));
        }
        json::object o;
        o["id"] = m.id;
        o["status"] = m.status;
        o["label"] = m.label;
        o["latencyMs"] = latency_json(m.latency_ms);
        o["checkedAt"] = text_or_null(m.checked_at);
        o["codex"] = m.codex;
        o["history"] = std::move(history);
        // Uptime is null when no history point was judged.
        o["uptime"] = m.uptime ? json::value(*m.uptime) : json::value(nullptr);
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace

StatusReport build_status_report(const json::value& root, std::int64_t fetched_at) {
    StatusReport report;
    report.fetched_at = fetched_at;
    if (const json::value* groups = json::find(root, "groups"); groups && groups->is_array()) {
        const auto& list = groups->get_array();
        // The group cap counts kept groups, and i is passed as the position used for a fallback
        // id.
        for (std::size_t i = 0; i < list.size() && report.groups.size() < kMaxStatusGroups; ++i) {
            if (auto g = parse_status_feed(i, list[i])) report.groups.push_back(std::move(*g));
        }
    }
    StatusModelCursor cursor;
    while (auto m = next_flagged_status_model(report.groups, cursor)) report.models.push_back(std::move(*m));

    const json::value* overall = json::find(root, "overall");
    const json::value none;
    // When "overall" is absent, the reads go to a default-constructed value, which is not an
    // object. Each of them then takes its fallback: status "unknown", a label from
    // status_word_label, and an empty message.
    const json::value& block = overall ? *overall : none;
    report.overall_status = read_short_text(block, "status").value_or(std::string(kUnknown));
    // A label given by the feed wins; otherwise the label is derived from the overall status.
    report.overall_label = read_short_text(block, "label").value_or(status_word_label(report.overall_status));
    report.overall_message = read_short_text(block, "message").value_or("");
    report.generated_at = read_short_text(root, "generated_at");
    return report;
}

json::value status_report_to_json(const StatusReport& report) {
    json::array groups;
    for (const auto& g : report.groups) {
        json::object o;
        o["id"] = g.id;
        o["name"] = g.name;
        o["models"] = serialize_status_models(g.models);
        groups.push_back(std::move(o));
    }
    json::object o;
    o["overallStatus"] = report.overall_status;
    o["overallLabel"] = report.overall_label;
    o["overallMessage"] = report.overall_message;
    o["generatedAt"] = text_or_null(report.generated_at);
    o["groups"] = std::move(groups);
    // "models" repeats the flagged models already present inside their groups, and "fetchedAt" is
    // written as the integer passed to build_status_report.
    o["models"] = serialize_status_models(report.models);
    o["fetchedAt"] = report.fetched_at;
    return o;
}

}  // namespace vorn::api
