#pragma once
// Text files of other programs as UTF-8, whatever byte order mark they carry.
#include <string>
#include <string_view>

namespace vorn::utf8 {

// Text of a file decoded by its byte order mark (UTF-8, UTF-16 LE/BE, else UTF-8).
struct DecodedText {
    std::string text;
    bool utf8_bom = false;
    bool utf16 = false;
    bool lossy = false;  // invalid sequences or unpaired surrogates were replaced
};
DecodedText decode_text_bytes(std::string_view bytes);

}  // namespace vorn::utf8
