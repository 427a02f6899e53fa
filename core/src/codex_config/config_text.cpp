#include "codex_config/config_text.hpp"

#include "util/utf8.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::codex_config {
namespace {

std::string decode_utf16(std::string_view bytes, bool little_endian, bool& lossy) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;  // an odd last byte is dropped
    auto unit_at = [&](std::size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return static_cast<char16_t>(little_endian ? (a | (b << 8)) : ((a << 8) | b));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = unit_at(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char16_t low = unit_at(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                utf8::append(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            utf8::append(out, 0xFFFD);
            lossy = true;
            continue;
        }
        utf8::append(out, u);
    }
    return out;
}

std::string decode_utf8(std::string_view bytes, bool& lossy) {
    if (utf8::is_valid(bytes)) return std::string(bytes);
    lossy = true;
    return utf8::decode_lossy(bytes);
}

}  // namespace

DecodedText decode_text_bytes(std::string_view bytes) {
    DecodedText d;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        d.utf8_bom = true;
        d.text = decode_utf8(bytes.substr(3), d.lossy);
    } else if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
        d.utf16 = true;
        d.text = decode_utf16(bytes.substr(2), bytes[0] == '\xFF', d.lossy);
    } else {
        d.text = decode_utf8(bytes, d.lossy);
    }
    return d;
}

ConfigText config_text_from_bytes(std::string bytes) {
    DecodedText d = decode_text_bytes(bytes);
    ConfigText t;
    t.had_bom = d.utf8_bom;
    t.not_utf8 = d.utf16 || d.lossy;
    if (d.text.find("\r\n") != std::string::npos) {
        t.had_crlf = true;
        std::string lf;
        lf.reserve(d.text.size());
        for (std::size_t i = 0; i < d.text.size(); ++i) {
            if (d.text[i] == '\r' && i + 1 < d.text.size() && d.text[i + 1] == '\n') continue;
            lf.push_back(d.text[i]);
        }
        d.text = std::move(lf);
    }
    t.text = std::move(d.text);
    t.raw = std::move(bytes);
    return t;
}

Result<ConfigText> read_config_text(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return fail(bytes.error());
    if (!bytes->has_value()) return ConfigText{};
    return config_text_from_bytes(std::move(**bytes));
}

}  // namespace vorn::codex_config
