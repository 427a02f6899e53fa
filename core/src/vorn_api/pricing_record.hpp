#pragma once
// Reading the price list document (GET "/api/pricing") into its records.
#include "market/pricing.hpp"
#include "util/json.hpp"

#include <optional>

namespace vorn::api {

// None when the document is not an object or a member breaks its table.
std::optional<RawPricing> decode_pricing(const json::value& document);

}  // namespace vorn::api
