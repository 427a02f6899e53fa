/*
 * Finds images in tool output and moves them into a media list as {"type": "image_url",
 * "image_url": {...}} items, leaving a note behind. extract_tool_media walks objects, arrays and
 * strings to a bounded depth and asks media_part whether an object is media. media_part picks a
 * reader by "type", and image_url_of or read_image_block builds the {"url": ...} object, with
 * copy_image_detail carrying "detail" across. Strings that are large base64 image data addresses
 * are taken whole; strings that look like JSON are parsed, searched, optionally elided by elide_at
 * and written back. The `steal` flag lets a part that is about to be replaced give up its strings
 * by move.
 */
#include "bridge/proxy/tool_media.hpp"

#include "bridge/proxy/json_canonical.hpp"
#include "util/utf8.hpp"

namespace vorn::bridge {
namespace {

// A trimmed string shorter than this is never taken as a bare data address by extract_tool_media,
// so short strings skip the header check entirely.
constexpr std::size_t kDataUrlScanBytes = 8192;
// Both elision limits are exclusive: a data address of 8192 trimmed bytes is elided and one of
// 8191 is kept, while bare base64 must reach 16384 bytes.
constexpr std::size_t kDataUrlElideAbove = 8191;
constexpr std::size_t kBase64ElideAbove = 16383;
// Media type assumed for a source "data" field when the source names none.
constexpr std::string_view kDefaultImageType = "image/png";

bool ascii_starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && utf8::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool starts_with_image_type(std::string_view text) { return ascii_starts_with_ci(text, "image/"); }

// The first present of the given keys; nullptr when none is present.
const json::value* first_present(const json::object& object, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (const json::value* found = json::find(object, key)) return found;
    return nullptr;
}

// A missing or non-string media type counts as an image, so only an explicit type that does not
// start with "image/" (case-insensitive) rejects a source.
bool media_type_is_image(const json::object& object) {
    const json::value* type = first_present(object, {"media_type", "mime_type", "mimeType"});
    if (!type || !type->is_string()) return true;
    return starts_with_image_type(type->get_string());
}

// non_empty_string accepts whitespace and non_blank_string does not, so a whitespace-only "data"
// still qualifies while a whitespace-only "url" does not.
bool non_empty_string(const json::value* v) { return v && v->is_string() && !v->get_string().empty(); }
bool non_blank_string(const json::value* v) { return v && v->is_string() && !utf8::is_blank(v->get_string()); }

// A "detail" already inside the image object wins over the part's own, and the value "original"
// becomes "auto" whichever way it arrived.
void copy_image_detail(const json::object& part, json::object& image) {
    if (!image.contains("detail"))
        if (const json::value* detail = json::find(part, "detail")) image["detail"] = *detail;
    if (json::value* detail = image.if_contains("detail"); detail && detail->is_string() && detail->get_string() == "original")
        *detail = "auto";
}

// With `steal`, the address (or the whole image object) is moved out of the
// part; callers steal only from a part they are about to replace.
std::optional<json::object> image_url_of(json::object& part, bool steal) {
    json::value* url = part.if_contains("image_url");
    if (!url) return std::nullopt;
    json::object image;
    // A string address becomes {"url": ...}; an object is taken whole, keeping its other members,
    // only when its "url" is a non-blank string.
    if (url->is_string()) {
        if (utf8::is_blank(url->get_string())) return std::nullopt;
        image["url"] = steal ? std::move(url->get_string()) : json::string(url->get_string());
    } else if (url->is_object() && non_blank_string(json::find(*url, "url"))) {
        image = steal ? std::move(url->get_object()) : url->get_object();
    } else {
        return std::nullopt;
    }
    copy_image_detail(part, image);
    return image;
}

json::value wrap_image_url_part(json::object image) {
    json::object item;
    item["type"] = "image_url";
    item["image_url"] = std::move(image);
    return item;
}

// Two shapes qualify: a "source" object with an image or unstated media type and a non-blank url
// or non-empty data, or a top-level "data" whose "mimeType"/"mime_type" is present and starts with
// "image/".
bool is_image_content_part(const json::object& part) {
    if (const json::value* source = json::find(part, "source"); source && source->is_object()) {
        const auto& s = source->get_object();
        if (media_type_is_image(s) && (non_blank_string(json::find(s, "url")) || non_empty_string(json::find(s, "data"))))
            return true;
    }
    if (!non_empty_string(json::find(part, "data"))) return false;
    const json::value* type = first_present(part, {"mimeType", "mime_type"});
    return type && type->is_string() && starts_with_image_type(type->get_string());
}

// Builds "data:<type>;base64,<data>", e.g. "image/png" and "AAAA" give
// "data:image/png;base64,AAAA"; the reserve counts 5 bytes for "data:" and 8 for ";base64,".
std::string data_address(std::string_view media_type, std::string_view data) {
    std::string out;
    out.reserve(5 + media_type.size() + 8 + data.size());
    out.append("data:").append(media_type).append(";base64,").append(data);
    return out;
}

std::optional<json::value> read_image_block(json::object& part, bool steal) {
    if (!is_image_content_part(part)) return std::nullopt;
    json::object image;
    bool built = false;
    if (json::value* source = part.if_contains("source"); source && source->is_object()) {
        auto& s = source->get_object();
        if (!media_type_is_image(s)) return std::nullopt;
        // A source "url" is preferred over its "data" when both are usable.
        if (json::value* url = s.if_contains("url"); non_blank_string(url)) {
            image["url"] = steal ? std::move(url->get_string()) : json::string(url->get_string());
            built = true;
        } else if (json::value* data = s.if_contains("data"); non_empty_string(data)) {
            std::string_view media_type = kDefaultImageType;
            if (const json::value* t = first_present(s, {"media_type", "mime_type", "mimeType"}); t && t->is_string())
                media_type = t->get_string();
            const std::string_view text = data->get_string();
            // Data that already is an image data address is used as it stands rather than wrapped
            // a second time; anything else is wrapped with the source's media type.
            if (ascii_starts_with_ci(text, "data:image/"))
                image["url"] = steal ? std::move(data->get_string()) : json::string(text);
            else
                image["url"] = data_address(media_type, text);
            built = true;
        }
    }
    // Without a usable source, the address comes from the part's top-level "data" and image type.
    if (!built) {
        const json::value* data = json::find(part, "data");
        const json::value* type = first_present(part, {"mimeType", "mime_type"});
        if (!non_empty_string(data) || !type || !type->is_string() || !starts_with_image_type(type->get_string()))
            return std::nullopt;
        image["url"] = data_address(type->get_string(), data->get_string());
    }
    copy_image_detail(part, image);
    return wrap_image_url_part(std::move(image));
}

// Walks arrays and objects down to kMaxWalkDepth and replaces oversized media strings with a
// marker giving the original byte count.
void elide_at(json::value& value, std::size_t depth) {
    if (depth > kMaxWalkDepth) return;
    switch (value.kind()) {
    case json::kind::array:
        for (auto& element : value.get_array()) elide_at(element, depth + 1);
        return;
    case json::kind::object:
        for (auto& member : value.get_object()) elide_at(member.value(), depth + 1);
        return;
    case json::kind::string: {
        const std::size_t size = value.get_string().size();
        if (size <= kDataUrlElideAbove) return;  // trimming only shortens
        const std::string_view trimmed = utf8::trim(value.get_string());
        // A data address is elided by length alone; otherwise the trimmed text must exceed 16383
        // bytes and consist only of base64 characters, so long text with interior spaces or
        // newlines is kept.
        bool elide = trimmed.size() > kDataUrlElideAbove && ascii_starts_with_ci(trimmed, "data:");
        if (!elide && trimmed.size() > kBase64ElideAbove) {
            elide = true;
            for (char c : trimmed) {
                const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '+' || c == '/' || c == '=';
                if (!ok) {
                    elide = false;
                    break;
                }
            }
        }
        // The count is the untrimmed length, e.g. 20000 base64 bytes followed by a newline report
        // 20001.
        if (elide) value = "[relay-mux: omitted " + std::to_string(size) + " bytes]";
        return;
    }
    default: return;
    }
}

}  // namespace

// Only the header before the first comma is checked, case-insensitively:
// "DATA:IMAGE/PNG;BASE64,..." qualifies, while no comma or a header without ";base64" does not;
// the payload is not inspected.
bool is_base64_image_data_url(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    const std::string header = utf8::ascii_lower(text.substr(0, comma));
    return header.size() >= 11 && header.starts_with("data:image/") && header.ends_with(";base64");
}

namespace {

std::optional<json::value> media_part(json::value& value, bool steal) {
    if (!value.is_object()) return std::nullopt;
    auto& part = value.get_object();
    const json::value* type = json::find(part, "type");
    if (!type) {
        // Only a data address qualifies here, so check before anything moves.
        const json::value* url = json::find(part, "image_url");
        // An object "image_url" is looked through to its own "url" member.
        if (url && url->is_object()) url = json::find(*url, "url");
        if (!url || !url->is_string() || !ascii_starts_with_ci(url->get_string(), "data:")) return std::nullopt;
        auto image = image_url_of(part, steal);
        if (!image) return std::nullopt;
        return wrap_image_url_part(std::move(*image));
    }
    if (!type->is_string()) return std::nullopt;
    const std::string_view kind = type->get_string();
    // "image_url" and "input_image" both carry the address in "image_url"; "image" goes through
    // the block reader; every other type is not media.
    if (kind == "image_url" || kind == "input_image") {
        auto image = image_url_of(part, steal);
        if (!image) return std::nullopt;
        return wrap_image_url_part(std::move(*image));
    }
    if (kind == "image") return read_image_block(part, steal);
    return std::nullopt;
}

}  // namespace

std::optional<json::value> read_media_part(const json::value& value) {
    return media_part(const_cast<json::value&>(value), false);  // nothing is moved without `steal`
}

std::size_t extract_tool_media(json::value& value, std::vector<json::value>& media, const json::value& note_part,
                               std::string_view note_text, bool elide_parsed_json, std::size_t depth) {
    // Each object, array or parsed-JSON step adds one level, so values 33 or more levels down are
    // left untouched.
    if (depth >= kMediaWalkDepth) return 0;
    switch (value.kind()) {
    case json::kind::object: {
        // The part is replaced by the note when it is media, so its data may move.
        if (auto item = media_part(value, true)) {
            media.push_back(std::move(*item));
            value = note_part;
            return 1;
        }
        // A non-media object is searched only through its "content" member; its other members are
        // never examined.
        json::value* content = value.get_object().if_contains("content");
        if (!content) return 0;
        return extract_tool_media(*content, media, note_part, note_text, elide_parsed_json, depth + 1);
    }
    case json::kind::array: {
        std::size_t moved = 0;
        for (auto& element : value.get_array())
            moved += extract_tool_media(element, media, note_part, note_text, elide_parsed_json, depth + 1);
        return moved;
    }
    case json::kind::string: {
        const std::string_view trimmed = utf8::trim(value.get_string());
        // Shorter data addresses stay in place as text; only those of at least 8192 trimmed bytes
        // are moved out.
        if (trimmed.size() >= kDataUrlScanBytes && is_base64_image_data_url(trimmed)) {
            // Huge data addresses are moved, not copied, when nothing was trimmed.
            json::string url = trimmed.size() == value.get_string().size() ? std::move(value.get_string())
                                                                           : json::string(trimmed);
            json::object image;
            image["url"] = std::move(url);
            media.push_back(wrap_image_url_part(std::move(image)));
            // A bare string is replaced by note_text rather than note_part, so the value stays a
            // string.
            value = note_text;
            return 1;
        }
        if (trimmed.empty()) return 0;
        // Only text that could be a JSON container is worth parsing for media.
        if (trimmed.front() != '{' && trimmed.front() != '[' && trimmed.front() != '"') return 0;
        // Only a parse that succeeds is searched; unparsable text is treated as having no media.
        auto parsed = parse_bounded(trimmed);
        if (!parsed.parsed) return 0;
        const std::size_t moved =
            extract_tool_media(*parsed.parsed, media, note_part, note_text, elide_parsed_json, depth + 1);
        // The string is rewritten only after a move, as canonical JSON of the edited parse with
        // leftover large media elided first when asked; e.g. JSON text holding two image parts
        // returns 2 and becomes JSON with two notes in their place.
        if (moved == 0) return 0;
        if (elide_parsed_json) elide_large_media(*parsed.parsed);
        value = canonical_json(*parsed.parsed);
        return moved;
    }
    default: return 0;
    }
}

// Starts the walk at depth 0, so values nested deeper than kMaxWalkDepth keep their size.
void elide_large_media(json::value& value) { elide_at(value, 0); }

}  // namespace vorn::bridge
