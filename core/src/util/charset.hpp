#pragma once
// Text that arrives in the charset its Content-Type names, turned into UTF-8.
// The names and the charsets every system has (UTF-8, UTF-16, the Western
// single-byte ones) are handled here; the rest goes to the system's own
// converter (util/charset_iconv.cpp, platform/windows/charsets.cpp).
#include <optional>
#include <string>
#include <string_view>

namespace vorn::util {

// The charset a Content-Type value names, lower-cased, without quotes
// ("text/html; Charset=\"GBK\"" -> "gbk"); empty when it names none.
std::string charset_of(std::string_view content_type);

// The one name this system uses for a charset label ("gb2312", "cp936" and
// "x-gbk" -> "gbk"; "latin1" -> "iso-8859-1"); other labels unchanged.
std::string canonical_charset(std::string_view label);

// `bytes` as UTF-8, decoded by the charset `content_type` names: UTF-8 when it
// names none, or one that this system cannot convert. Bytes that do not
// decode become U+FFFD; never fails.
std::string decode_by_content_type(std::string_view bytes, std::string_view content_type);

// The system's converter: `bytes` in the charset of that canonical name as
// UTF-8, undecodable bytes as U+FFFD; none when the system has no converter
// for the name.
std::optional<std::string> system_decode(std::string_view bytes, std::string_view canonical_name);

}  // namespace vorn::util
