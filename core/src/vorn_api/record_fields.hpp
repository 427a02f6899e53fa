#pragma once
// Strict member readers for the web service's records.
//
// Each record has its own table of defaults: an absent member takes the
// default, a null either takes the default or breaks the record (the caller
// says which), and a member of another JSON type always breaks the record.
// The readers return false when the record must be refused.
#include "util/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::api {

enum class OnNull { refuse, use_default };

// A JSON integer that fits a signed 64-bit value; doubles (3.0 included) and
// integers above the range are not integers here.
std::optional<std::int64_t> strict_int64(const json::value& v);

bool read_text(const json::object& o, std::string_view key, std::string& out, OnNull on_null);
bool read_int(const json::object& o, std::string_view key, std::int64_t& out, OnNull on_null);
bool read_number(const json::object& o, std::string_view key, double& out, OnNull on_null);
bool read_optional_number(const json::object& o, std::string_view key, std::optional<double>& out);
bool read_bool(const json::object& o, std::string_view key, bool& out, OnNull on_null);
bool read_text_list(const json::object& o, std::string_view key, std::vector<std::string>& out,
                    OnNull on_null);

// A list of records: absent or null reads as empty; every element must be an
// object that `fill(const json::object&, Item&) -> bool` accepts.
template <class Item, class Fill>
bool read_record_list(const json::object& o, std::string_view key, std::vector<Item>& out, Fill fill) {
    const json::value* v = json::find(o, key);
    if (!v || v->is_null()) return true;
    if (!v->is_array()) return false;
    out.reserve(v->get_array().size());
    for (const auto& e : v->get_array()) {
        if (!e.is_object()) return false;
        Item item;
        if (!fill(e.get_object(), item)) return false;
        out.push_back(std::move(item));
    }
    return true;
}

// The one message every record that fails to decode is reported with.
inline constexpr std::string_view kUnexpectedData = "网站返回的数据格式和预期不一致。";

}  // namespace vorn::api
