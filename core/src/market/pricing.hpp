#pragma once
// The price list document (GET "/api/pricing") as this client reads it; the
// market view is built on it, the web-service client decodes it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::api {

struct RawVendor {
    std::int64_t id = 0;
    std::string name;
};

struct RawModel {
    std::string model_name;
    std::string description;
    std::int64_t vendor_id = 0;
    std::int64_t quota_type = 0;  // 0: by tokens, 1: per request
    double model_ratio = 0;
    double model_price = 0;
    double completion_ratio = 0;
    std::optional<double> cache_ratio;
    std::optional<double> create_cache_ratio;
    std::vector<std::string> enable_groups;
    std::vector<std::string> supported_endpoint_types;
    std::string billing_mode;
    std::string billing_expr;
};

struct RawPricing {
    std::vector<RawModel> data;
    std::vector<RawVendor> vendors;
    // Maps keep the member order of the document.
    std::vector<std::pair<std::string, double>> group_ratio;
    std::vector<std::pair<std::string, std::string>> usable_group;
};

}  // namespace vorn::api
