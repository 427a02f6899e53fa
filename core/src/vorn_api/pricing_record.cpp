/*
 * Decodes the price list document into RawPricing. "data" holds model records and "vendors" holds
 * vendor records. "group_ratio" and "usable_group" are objects, read member by member into
 * key/value pairs. Every member allows absence and null but is strict about type, and one bad
 * member anywhere refuses the whole document.
 */
#include "vorn_api/pricing_record.hpp"

#include "vorn_api/record_fields.hpp"

namespace vorn::api {
namespace {

bool fill_vendor(const json::object& o, RawVendor& v) {
    return read_int(o, "id", v.id, OnNull::use_default) && read_text(o, "name", v.name, OnNull::use_default);
}

bool fill_model(const json::object& o, RawModel& m) {
    // Every plain member here takes its default on null, unlike the user brief, which refuses
    // nulls.
    constexpr auto d = OnNull::use_default;
    return read_text(o, "model_name", m.model_name, d) && read_text(o, "description", m.description, d) &&
           read_int(o, "vendor_id", m.vendor_id, d) && read_int(o, "quota_type", m.quota_type, d) &&
           read_number(o, "model_ratio", m.model_ratio, d) && read_number(o, "model_price", m.model_price, d) &&
           read_number(o, "completion_ratio", m.completion_ratio, d) &&
           read_optional_number(o, "cache_ratio", m.cache_ratio) &&
           read_optional_number(o, "create_cache_ratio", m.create_cache_ratio) &&
           read_text_list(o, "enable_groups", m.enable_groups, d) &&
           read_text_list(o, "supported_endpoint_types", m.supported_endpoint_types, d) &&
           read_text(o, "billing_mode", m.billing_mode, d) && read_text(o, "billing_expr", m.billing_expr, d);
}

template <class T, class Read>
bool read_map(const json::object& o, std::string_view key, std::vector<std::pair<std::string, T>>& out,
              Read read) {
    const json::value* v = json::find(o, key);
    // An absent or null map reads as empty, while any other non-object type breaks the document.
    if (!v || v->is_null()) return true;
    if (!v->is_object()) return false;
    for (const auto& m : v->get_object()) {
        T value{};
        if (!read(m.value(), value)) return false;
        // Pairs keep the document's member order.
        out.emplace_back(std::string(m.key()), std::move(value));
    }
    return true;
}

}  // namespace

std::optional<RawPricing> decode_pricing(const json::value& document) {
    if (!document.is_object()) return std::nullopt;
    const auto& o = document.get_object();
    RawPricing p;
    const bool ok =
        read_record_list(o, "data", p.data, fill_model) && read_record_list(o, "vendors", p.vendors, fill_vendor) &&
        read_map<double>(o, "group_ratio", p.group_ratio,
                         [](const json::value& v, double& out) {
                             // Any JSON number counts as a ratio, integer or not; a string such as
                             // "1.5" is refused.
                             auto n = json::number_as_double(v);
                             if (n) out = *n;
                             return n.has_value();
                         }) &&
        read_map<std::string>(o, "usable_group", p.usable_group, [](const json::value& v, std::string& out) {
            if (!v.is_string()) return false;
            out = std::string(v.get_string());
            return true;
        });
    // On failure the partly filled record is dropped and never returned.
    if (!ok) return std::nullopt;
    return p;
}

}  // namespace vorn::api
