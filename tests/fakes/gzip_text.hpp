#pragma once
// gzip of a whole text, for building expectations and replies (defined beside
// the fake upstream, whose streamed pieces use the same compressor).
#include <string>
#include <string_view>
#include <vector>

namespace vorn::testing {

std::string gzip_text(std::string_view text);

// One gzip stream sent in pieces: each piece decodes in full as it arrives
// (all but the last end with a sync flush); none at all is an empty stream.
std::vector<std::string> gzip_pieces(const std::vector<std::string>& texts);

}  // namespace vorn::testing
