#pragma once
// Whether one dotted version text is newer than another: each piece counts
// by its leading ASCII digits (none, or too many for 64 bits, count as 0);
// pieces compare in order, and a longer list wins when one is a prefix of the
// other ("26.1111.0" is newer than "26.1111").
#include <string_view>

namespace vorn::app {

bool version_is_newer(std::string_view candidate, std::string_view installed);

}  // namespace vorn::app
