// The test programs' JSON without simdjson (no Windows build of it here): the
// fast road declines every text, so the ordinary parser reads them all.
#include "util/json_simd.hpp"

#include <boost/json/src.hpp>

namespace vorn::json::detail {

SimdParse parse_with_simdjson(std::string_view, const ParseOptions&, boost::json::storage_ptr) { return {}; }

}  // namespace vorn::json::detail
