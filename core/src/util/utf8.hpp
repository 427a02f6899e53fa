#pragma once
// UTF-8 text helpers. All functions take and return byte strings holding UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::utf8 {

bool is_valid(std::string_view text);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD
// (the WHATWG / Unicode "best practice" rule).
std::string decode_lossy(std::string_view bytes);

// Unicode White_Space characters.
bool is_white_space(char32_t c);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);

// Number of code points (invalid bytes count one each).
std::size_t code_point_count(std::string_view text);
// The first max_chars code points.
std::string_view take_chars(std::string_view text, std::size_t max_chars);
// The longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string_view take_bytes(std::string_view text, std::size_t max_bytes);

// ASCII-only case folding; other bytes are left as they are.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Decodes one code point at text[pos]; on invalid input returns U+FFFD and advances one byte.
char32_t next(std::string_view text, std::size_t& pos);
void append(std::string& out, char32_t c);

}  // namespace vorn::utf8
