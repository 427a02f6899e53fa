// The system's converter on Windows: MultiByteToWideChar with the charset's
// code page, then UTF-16 to UTF-8.
#include "util/charset.hpp"
#include "windows/wide_text.hpp"

#include <windows.h>

#include <climits>

namespace vorn::util {
namespace {

struct CodePage {
    std::string_view name;  // as util::canonical_charset gives it
    UINT code_page;
    UINT stand_in = 0;  // where the system lacks the code page
};

constexpr CodePage kCodePages[] = {
    // GBK is GB18030's two-byte part; Wine 8, for one, has no 54936.
    {"gbk", 936},           {"gb18030", 54936, 936},     {"big5", 950},          {"shift_jis", 932},
    {"euc-kr", 949},        {"euc-jp", 20932},      {"koi8-r", 20866},      {"koi8-u", 21866},
    {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253},
    {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257},
    {"windows-1258", 1258}, {"iso-8859-1", 28591},  {"iso-8859-2", 28592},  {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},  {"iso-8859-5", 28595},  {"iso-8859-6", 28596},  {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},  {"iso-8859-9", 28599},  {"iso-8859-13", 28603}, {"iso-8859-15", 28605},
};

}  // namespace

std::optional<std::string> system_decode(std::string_view bytes, std::string_view canonical_name) {
    const CodePage* entry = nullptr;
    for (const CodePage& candidate : kCodePages)
        if (candidate.name == canonical_name) entry = &candidate;
    if (!entry || bytes.size() > INT_MAX) return std::nullopt;
    if (bytes.empty()) return std::string();
    const int size = static_cast<int>(bytes.size());
    // Without MB_ERR_INVALID_CHARS a byte that starts no character becomes the
    // code page's default character instead of ending the conversion.
    UINT code_page = entry->code_page;
    int count = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
    if (count <= 0 && entry->stand_in != 0) {
        code_page = entry->stand_in;
        count = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
    }
    if (count <= 0) return std::nullopt;  // a code page this system lacks
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    ::MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), count);
    return platform::win::narrow(wide);
}

}  // namespace vorn::util
