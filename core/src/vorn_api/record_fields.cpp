/*
 * Implements the strict member readers. Each one goes through member to tell absent, null taken as
 * default and null refused apart, then checks the JSON type. A reader writes `out` only on success
 * with a present value. So the caller's prior value acts as the record's default, and it stays
 * untouched on absence, on an accepted null and on failure.
 */
#include "vorn_api/record_fields.hpp"

#include <limits>

namespace vorn::api {
namespace {

// The member, or nullptr when absent or null-as-default.
// `refused` is set when the member is null and nulls are refused.
const json::value* member(const json::object& o, std::string_view key, OnNull on_null, bool& refused) {
    refused = false;
    const json::value* v = json::find(o, key);
    if (!v) return nullptr;
    if (v->is_null()) {
        // Absence and an accepted null both return nullptr; the readers tell these from a refusal
        // only through `refused`.
        refused = on_null == OnNull::refuse;
        return nullptr;
    }
    return v;
}

}  // namespace

std::optional<std::int64_t> strict_int64(const json::value& v) {
    if (v.is_int64()) return v.get_int64();
    // A uint64 is accepted only up to INT64_MAX, so 9223372036854775808 is refused rather than
    // wrapped to a negative value.
    if (v.is_uint64() && v.get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::int64_t(v.get_uint64());
    return std::nullopt;
}

bool read_text(const json::object& o, std::string_view key, std::string& out, OnNull on_null) {
    bool refused = false;
    const json::value* v = member(o, key, on_null, refused);
    if (refused) return false;
    if (!v) return true;
    if (!v->is_string()) return false;
    out = std::string(v->get_string());
    return true;
}

bool read_int(const json::object& o, std::string_view key, std::int64_t& out, OnNull on_null) {
    bool refused = false;
    const json::value* v = member(o, key, on_null, refused);
    if (refused) return false;
    if (!v) return true;
    auto n = strict_int64(*v);
    if (!n) return false;
    out = *n;
    return true;
}

bool read_number(const json::object& o, std::string_view key, double& out, OnNull on_null) {
    bool refused = false;
    const json::value* v = member(o, key, on_null, refused);
    if (refused) return false;
    if (!v) return true;
    auto n = json::number_as_double(*v);
    if (!n) return false;
    out = *n;
    return true;
}

bool read_optional_number(const json::object& o, std::string_view key, std::optional<double>& out) {
    double n = 0;
    const json::value* v = json::find(o, key);
    // Absent and null both leave `out` untouched, so any prior value survives; only a present
    // number sets it.
    if (!v || v->is_null()) return true;
    // Null was excluded above, so use_default never takes effect here and read_number only checks
    // the type.
    if (!read_number(o, key, n, OnNull::use_default)) return false;
    out = n;
    return true;
}

bool read_bool(const json::object& o, std::string_view key, bool& out, OnNull on_null) {
    bool refused = false;
    const json::value* v = member(o, key, on_null, refused);
    if (refused) return false;
    if (!v) return true;
    if (!v->is_bool()) return false;
    out = v->get_bool();
    return true;
}

bool read_text_list(const json::object& o, std::string_view key, std::vector<std::string>& out,
                    OnNull on_null) {
    bool refused = false;
    const json::value* v = member(o, key, on_null, refused);
    if (refused) return false;
    if (!v) return true;
    if (!v->is_array()) return false;
    // Items are collected in a local list, so a non-string element leaves `out` as it was.
    std::vector<std::string> items;
    for (const auto& e : v->get_array()) {
        if (!e.is_string()) return false;
        items.emplace_back(e.get_string());
    }
    out = std::move(items);
    return true;
}

}  // namespace vorn::api
