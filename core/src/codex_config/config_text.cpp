/*
 * Turns the bytes of a configuration file into text with LF line ends, and keeps the raw bytes and
 * flags so that guarded_write can restore the file's byte order mark and CR LF ends.
 */
#include "codex_config/config_text.hpp"

#include "util/decoded_text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::codex_config {
ConfigText config_text_from_bytes(std::string bytes) {
    utf8::DecodedText d = utf8::decode_text_bytes(bytes);
    ConfigText t;
    t.had_bom = d.utf8_bom;
    t.not_utf8 = d.utf16 || d.lossy;
    // Only a CR directly before an LF is dropped and a lone CR stays, e.g. "a\r\nb\rc" becomes
    // "a\nb\rc".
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
    // A result with no value is a missing file: raw stays absent, which a later write takes as
    // nothing to back up.
    if (!bytes->has_value()) return ConfigText{};
    return config_text_from_bytes(std::move(**bytes));
}

}  // namespace vorn::codex_config
