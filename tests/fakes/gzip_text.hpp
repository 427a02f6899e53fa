#pragma once
// gzip of a whole text, for building expectations and replies (defined beside
// the fake upstream, whose streamed pieces use the same compressor).
#include <string>
#include <string_view>

namespace vorn::testing {

std::string gzip_text(std::string_view text);

}  // namespace vorn::testing
