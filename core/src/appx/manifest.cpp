/*
 * Reads a package's identity and its application's executable out of AppxManifest.xml by plain
 * string scanning. The bytes are decoded to text and comments are removed, then the first Identity
 * and Application start tags are found and their quoted attributes are read, with the five named
 * entities decoded. The executable is turned to backslashes and refused when it is absolute, names
 * a drive or holds an empty or ".." segment. read_appx_manifest adds the file read with a size
 * cap, and join_package_path maps a relative package path onto a local folder.
 */
#include "appx/manifest.hpp"

#include "util/decoded_text.hpp"
#include "service/file_read.hpp"
#include "util/utf8.hpp"
#include "util/path_text.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace vorn::appx {
namespace {

// Decodes the one code point at pos and leaves next just past it, so a caller can step over a
// multi-byte white-space character.
bool white_at(std::string_view text, std::size_t pos, std::size_t& next) {
    next = pos;
    return utf8::is_white_space(utf8::next(text, next));
}

// Stops at the first character that is not white space, or at the end of the text.
std::size_t skip_white(std::string_view text, std::size_t pos) {
    std::size_t next = pos;
    while (pos < text.size() && white_at(text, pos, next)) pos = next;
    return pos;
}

bool has_white(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (utf8::is_white_space(utf8::next(text, pos))) return true;
    }
    return false;
}

std::string_view trim_white_end(std::string_view text) { return utf8::trim_end(text); }

// Searching resumes after the inserted text, so a replacement is never scanned again; an empty
// `from` would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// "&amp;" is decoded last, so "&amp;lt;" becomes "&lt;" and not "<": each escape is undone exactly
// once. Numeric character references stay as they are.
std::string decode_entities(std::string_view raw) {
    std::string value(raw);
    replace_all(value, "&quot;", "\"");
    replace_all(value, "&apos;", "'");
    replace_all(value, "&lt;", "<");
    replace_all(value, "&gt;", ">");
    replace_all(value, "&amp;", "&");
    return value;
}

// Runs on the backslash form. For example "app\ChatGPT.exe" passes, while "\x.exe", "C:\x.exe",
// "..\x.exe", "a\\b" and "a\" fail, the last two through their empty segment.
bool executable_is_safe(std::string_view exe) {
    if (exe.empty() || exe.front() == '\\' || exe.find(':') != std::string_view::npos) return false;
    std::size_t at = 0;
    for (;;) {
        const std::size_t next = exe.find('\\', at);
        const auto segment = exe.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        if (segment.empty() || segment == "..") return false;
        if (next == std::string_view::npos) return true;
        at = next + 1;
    }
}

}  // namespace

std::optional<StartTagAttributes> parse_start_tag(std::string_view text, std::string_view tag) {
    const std::string needle = "<" + std::string(tag);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t found = text.find(needle, pos);
        if (found == std::string_view::npos) return std::nullopt;
        const std::size_t after = found + needle.size();
        if (after >= text.size()) return std::nullopt;
        std::size_t next = after;
        // The tag name must be followed by '>', '/' or white space, so searching for
        // "<Application" skips "<Applications".
        if (text[after] == '>' || text[after] == '/' || white_at(text, after, next)) {
            pos = after;
            break;
        }
        // A near miss only moves the search on by one character, so a later real tag is still
        // found.
        pos = found + 1;
    }
    StartTagAttributes attributes;
    for (;;) {
        pos = skip_white(text, pos);
        const std::string_view rest = text.substr(pos);
        // A tag cut off by the end of the text still yields the attributes read so far.
        if (rest.empty() || rest.starts_with('>') || rest.starts_with("/>")) return attributes;
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view name = trim_white_end(rest.substr(0, eq));
        // A name with white space inside is an attribute without a value before this one.
        if (name.empty() || name.find_first_of("<>\"'") != std::string_view::npos || has_white(name)) {
            return std::nullopt;
        }
        std::size_t value_at = skip_white(text, pos + eq + 1);
        // Only quoted values are read; the closing quote must match the opening one, so the other
        // quote kind may appear inside a value.
        if (value_at >= text.size() || (text[value_at] != '"' && text[value_at] != '\'')) return std::nullopt;
        const char quote = text[value_at];
        const std::size_t close = text.find(quote, value_at + 1);
        if (close == std::string_view::npos) return std::nullopt;
        // Repeated names are all kept in order; find_attribute returns the first of them.
        attributes.emplace_back(std::string(name), decode_entities(text.substr(value_at + 1, close - value_at - 1)));
        pos = close + 1;
    }
}

std::optional<std::string> find_attribute(const StartTagAttributes& attributes, std::string_view name) {
    for (const auto& [key, value] : attributes) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::string strip_xml_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = text.find("<!--", pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, open - pos));
        // Searching from the opening mark itself makes "<!-->" a whole comment.
        const std::size_t close = text.find("-->", open);
        // An unterminated comment drops everything after "<!--".
        if (close == std::string_view::npos) return out;
        pos = close + 3;
    }
}

std::optional<AppxIdentity> parse_appx_manifest(std::string_view bytes) {
    // Comments are removed before the tag search, so a commented-out Identity or Application tag
    // is never picked.
    const std::string text = strip_xml_comments(utf8::decode_text_bytes(bytes).text);
    const auto identity = parse_start_tag(text, "Identity");
    const auto application = parse_start_tag(text, "Application");
    if (!identity || !application) return std::nullopt;
    auto executable = find_attribute(*application, "Executable");
    if (!executable) return std::nullopt;
    // Forward slashes are turned to backslashes before the safety check, so "/x.exe" is caught by
    // its leading separator.
    for (char& c : *executable) {
        if (c == '/') c = '\\';
    }
    if (!executable_is_safe(*executable)) return std::nullopt;
    auto name = find_attribute(*identity, "Name");
    auto version = find_attribute(*identity, "Version");
    if (!name || !version) return std::nullopt;
    AppxIdentity out;
    out.name = std::move(*name);
    out.version = std::move(*version);
    // Absent optional attributes fall back to fixed defaults; Name and Version are required.
    out.publisher = find_attribute(*identity, "Publisher").value_or("");
    out.processor_architecture = find_attribute(*identity, "ProcessorArchitecture").value_or("neutral");
    out.application_id = find_attribute(*application, "Id").value_or("App");
    out.executable = std::move(*executable);
    return out;
}

std::optional<AppxIdentity> read_appx_manifest(const std::filesystem::path& folder) {
    const auto file = folder / "AppxManifest.xml";
    auto bytes = service::read_file_bytes(file, kMaxManifestBytes);
    // Both layers of the read result must hold a value, or there is no identity.
    if (!bytes || !*bytes) return std::nullopt;
    return parse_appx_manifest(**bytes);
}

std::filesystem::path join_package_path(const std::filesystem::path& folder, std::string_view relative) {
    std::filesystem::path out = folder;
    std::size_t at = 0;
    for (;;) {
        // Either slash kind separates segments, and each segment is converted from UTF-8 to a
        // native path piece.
        const std::size_t next = relative.find_first_of("\\/", at);
        out /= util::path_from_utf8(relative.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (next == std::string_view::npos) return out;
        at = next + 1;
    }
}

}  // namespace vorn::appx
