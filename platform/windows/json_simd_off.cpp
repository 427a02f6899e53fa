// Builds without simdjson (Windows: no build of it can be had there) decline
// every text, so the ordinary parser reads them all.
#include "util/json_simd.hpp"

namespace vorn::json::detail {

SimdParse parse_with_simdjson(std::string_view, const ParseOptions&, boost::json::storage_ptr) { return {}; }

}  // namespace vorn::json::detail
