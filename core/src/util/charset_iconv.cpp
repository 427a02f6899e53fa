// The system's converter on Linux: glibc's iconv.
#include "util/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace vorn::util {
namespace {

// iconv's names where they differ: the Windows supersets servers really send
// under these labels.
std::string iconv_name(std::string_view name) {
    if (name == "shift_jis") return "CP932";
    if (name == "euc-kr") return "CP949";
    return std::string(name);
}

// A charset name and nothing else: no "//" conversion flags, no paths.
bool plausible_name(std::string_view name) {
    return !name.empty() && name.size() <= 40 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == ':';
    });
}

}  // namespace

std::optional<std::string> system_decode(std::string_view bytes, std::string_view canonical_name) {
    if (!plausible_name(canonical_name)) return std::nullopt;
    const std::string from = iconv_name(canonical_name);
    iconv_t cd = ::iconv_open("UTF-8", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buffer[8192];
    while (in_left > 0) {
        char* to = buffer;
        std::size_t to_left = sizeof buffer;
        const std::size_t done = ::iconv(cd, &in, &in_left, &to, &to_left);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (done != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        // A byte that starts no character (EILSEQ), or a character cut off by
        // the end (EINVAL): one U+FFFD, and go on after that byte.
        out += "\xEF\xBF\xBD";
        ++in;
        --in_left;
    }
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &to, &to_left);  // the closing shift sequence of a stateful charset
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    ::iconv_close(cd);
    return out;
}

}  // namespace vorn::util
