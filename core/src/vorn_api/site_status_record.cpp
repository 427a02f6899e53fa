/*
 * Decodes the data object of "/api/status" into a SiteStatus using the shared field readers. Each
 * top-level setting is read with OnNull::refuse, while the members of each announcement and
 * api_info record use OnNull::use_default. The && chain stops at the first reader that fails, and
 * the whole status is then refused.
 */
#include "vorn_api/site_status.hpp"

#include "vorn_api/record_fields.hpp"

namespace vorn::service {
namespace {

using api::OnNull;

// This is the per-record reader passed to read_record_list. It fails as soon as one of the four
// text members cannot be read.
bool fill_announcement(const json::object& o, RawAnnouncement& a) {
    return api::read_text(o, "content", a.content, OnNull::use_default) &&
           api::read_text(o, "publishDate", a.publish_date, OnNull::use_default) &&
           api::read_text(o, "type", a.type, OnNull::use_default) &&
           api::read_text(o, "extra", a.extra, OnNull::use_default);
}

// Same pattern for one api_info record with its three text members.
bool fill_api_info(const json::object& o, RawApiInfo& a) {
    return api::read_text(o, "route", a.route, OnNull::use_default) &&
           api::read_text(o, "url", a.url, OnNull::use_default) &&
           api::read_text(o, "description", a.description, OnNull::use_default);
}

}  // namespace

std::optional<SiteStatus> decode_site_status(const json::value& data) {
    if (!data.is_object()) return std::nullopt;
    const auto& o = data.get_object();
    SiteStatus s;
    const bool ok = api::read_text(o, "system_name", s.system_name, OnNull::refuse) &&
                    api::read_text(o, "server_address", s.server_address, OnNull::refuse) &&
                    api::read_text(o, "docs_link", s.docs_link, OnNull::refuse) &&
                    api::read_bool(o, "register_enabled", s.register_enabled, OnNull::refuse) &&
                    api::read_number(o, "quota_per_unit", s.quota_per_unit, OnNull::refuse) &&
                    api::read_text(o, "quota_display_type", s.quota_display_type, OnNull::refuse) &&
                    api::read_number(o, "usd_exchange_rate", s.usd_exchange_rate, OnNull::refuse) &&
                    api::read_text(o, "custom_currency_symbol", s.custom_currency_symbol, OnNull::refuse) &&
                    api::read_number(o, "custom_currency_exchange_rate", s.custom_currency_exchange_rate,
                                     OnNull::refuse) &&
                    api::read_bool(o, "captcha_protect_login", s.captcha_protect_login, OnNull::refuse) &&
                    api::read_record_list(o, "announcements", s.announcements, fill_announcement) &&
                    api::read_record_list(o, "api_info", s.api_info, fill_api_info);
    // A failure partway through leaves s partly filled; it is discarded and the fields after the
    // failing one are never read.
    if (!ok) return std::nullopt;
    return s;
}

}  // namespace vorn::service
