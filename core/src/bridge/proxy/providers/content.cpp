/*
 * Turns image and file parts and tool outputs into Anthropic content blocks. image_from and
 * file_from read a part and build a block with a "source". Their steal flag picks between moving
 * the large data or URL string out of the part and copying it, and the public overloads set that
 * flag from the argument's value category. tool_result_content builds a tool_result's content. An
 * array output is converted part by part. Any other output goes through convert_function_output
 * when it holds media, and otherwise stays a string or becomes canonical JSON text.
 */
#include "bridge/proxy/providers/content.hpp"

#include "bridge/proxy/json_canonical.hpp"
#include "bridge/proxy/tool_media.hpp"
#include "util/utf8.hpp"

#include <vector>

namespace vorn::bridge {
namespace {

// Compares ASCII case-insensitively; the size check comes first so substr never yields a shorter
// prefix that could compare equal.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && utf8::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

json::value text_block(json::string text) {
    json::object block;
    block["type"] = "text";
    block["text"] = std::move(text);
    return block;
}

json::value text_block(std::string_view text) { return text_block(json::string(text)); }

json::value source_block(std::string_view type, json::object source) {
    json::object block;
    block["type"] = type;
    block["source"] = std::move(source);
    return block;
}

// The media type of a data address's rest (after "data:"): up to a ";" that
// comes before the first ",", else up to the ",".
std::string_view data_media_type(std::string_view rest, std::size_t comma) {
    // Example: for rest "image/png;base64,AAAA" the comma is at 16 and the semicolon at 9, giving
    // "image/png"; for "text/plain,a;b" the semicolon lies after the comma, so the type runs up to
    // the comma.
    const std::size_t semicolon = rest.find(';');
    return rest.substr(0, semicolon < comma ? semicolon : comma);
}

// Takes the string member `key` out of `holder` when stealing, else copies it.
json::string take_string(json::value& member, bool steal) {
    // When stealing, the member is left moved-from, so it must not be read again after this call.
    return steal ? std::move(member.get_string()) : json::string(member.get_string());
}

// The data after the first comma, moved when the whole address was moved.
json::string after_comma(json::string address, std::size_t comma_in_address) {
    // Callers pass the comma's index in "rest" plus 5, the length of "data:". Example: for
    // "data:image/png;base64,AAAA" that is 16 + 5 = 21, and erasing 22 bytes leaves "AAAA".
    address.erase(0, comma_in_address + 1);
    return address;
}

// A failed conversion never reaches take_string, so the part is left untouched and callers can
// still render it as text.
std::optional<json::value> image_from(json::value& part, bool steal) {
    if (!part.is_object()) return std::nullopt;
    json::value* holder = part.get_object().if_contains("image_url");
    // The address may be "image_url" itself when it is a string, or its "url" member when it is an
    // object.
    if (holder && holder->is_object()) holder = holder->get_object().if_contains("url");
    if (!holder || !holder->is_string() || holder->get_string().empty()) return std::nullopt;
    // This view points into the member's string, so the media type must be read from it before the
    // data is moved out.
    const std::string_view address = holder->get_string();

    if (starts_with_ci(address, "data:")) {
        const std::string_view rest = address.substr(5);
        const std::size_t comma = rest.find(',');
        // A data address without a comma is rejected; an empty payload after the comma is still
        // accepted here.
        if (comma == std::string_view::npos) return std::nullopt;
        json::object source;
        source["type"] = "base64";
        source["media_type"] = data_media_type(rest, comma);
        source["data"] = after_comma(take_string(*holder, steal), comma + 5);
        return source_block("image", std::move(source));
    }
    // Web addresses are matched case-insensitively, and the whole address is kept as the source
    // URL.
    if (starts_with_ci(address, "http://") || starts_with_ci(address, "https://")) {
        json::object source;
        source["type"] = "url";
        source["url"] = take_string(*holder, steal);
        return source_block("image", std::move(source));
    }
    return std::nullopt;
}

std::optional<json::value> file_from(json::value& part, bool steal) {
    if (!part.is_object()) return std::nullopt;
    auto& object = part.get_object();
    std::optional<json::string> title;
    // The filename is copied into an owned string up front; it ends up as the document's "title".
    if (auto name = string_member(object, "filename"); name && !name->empty()) title = json::string(*name);

    std::optional<json::value> block;
    json::value* url = object.if_contains("file_url");
    // The scheme test here is case-sensitive, unlike the one for images; a non-web "file_url"
    // falls through to "file_data".
    if (url && url->is_string() &&
        (url->get_string().starts_with("http://") || url->get_string().starts_with("https://"))) {
        json::object source;
        source["type"] = "url";
        source["url"] = take_string(*url, steal);
        block = source_block("document", std::move(source));
    } else {
        json::value* data = object.if_contains("file_data");
        if (!data || !data->is_string() || !data->get_string().starts_with("data:")) return std::nullopt;
        const std::string_view rest = std::string_view(data->get_string()).substr(5);
        const std::size_t comma = rest.find(',');
        // Unlike images, a file with nothing after the comma is rejected.
        if (comma == std::string_view::npos || comma + 1 >= rest.size()) return std::nullopt;
        json::object source;
        source["type"] = "base64";
        source["media_type"] = data_media_type(rest, comma);
        source["data"] = after_comma(take_string(*data, steal), comma + 5);
        block = source_block("document", std::move(source));
    }
    // Both branches that reach this line have set the block.
    if (title) block->get_object()["title"] = std::move(*title);
    return block;
}

bool is_text_type(std::string_view type) { return type == "text" || type == "output_text" || type == "input_text"; }

// Adds the text of a text-like part: the marker sets the mark, another string
// becomes a text block (the empty string too), anything else adds nothing.
void add_part_text(json::value& part, json::array& blocks, bool& is_error) {
    // Callers only send parts whose "type" was read as a string, which means the part is an
    // object.
    json::value* text = part.get_object().if_contains("text");
    if (!text || !text->is_string()) return;
    if (text->get_string() == kToolResultErrorMarker) {
        is_error = true;
        return;
    }
    // The text is moved out of the part rather than copied.
    blocks.push_back(text_block(std::move(text->get_string())));
}

json::value canonical_text_block(const json::value& value) { return text_block(canonical_json(value)); }

json::value media_note_part() {
    json::object note;
    note["type"] = "input_text";
    note["text"] = kMediaNote;
    return note;
}

}  // namespace

std::optional<json::value> convert_image_part(const json::value& part) {
    // With steal false the part is only read and copied from, never modified.
    return image_from(const_cast<json::value&>(part), false);
}
std::optional<json::value> convert_image_part(json::value&& part) { return image_from(part, true); }

std::optional<json::value> convert_input_file(const json::value& part) {
    return file_from(const_cast<json::value&>(part), false);
}
std::optional<json::value> convert_input_file(json::value&& part) { return file_from(part, true); }

std::optional<ToolResultContent> convert_function_output(json::value& value) {
    std::vector<json::value> media;
    // When the count is zero the value has not been consumed, so the caller can still use it.
    if (extract_tool_media(value, media, media_note_part(), kMediaNote, true, 0) == 0) return std::nullopt;
    elide_large_media(value);

    ToolResultContent result;
    json::array blocks;
    if (value.is_string()) {
        // A string equal to the marker only sets the error flag, and an empty string adds no
        // block.
        if (value.get_string() == kToolResultErrorMarker)
            result.is_error = true;
        else if (!value.get_string().empty())
            blocks.push_back(text_block(std::move(value.get_string())));
    } else if (value.is_array()) {
        // Text-like elements keep their text, and every other element becomes a text block of its
        // canonical JSON.
        for (auto& element : value.get_array()) {
            auto type = string_member(element, "type");
            if (type && is_text_type(*type))
                add_part_text(element, blocks, result.is_error);
            else
                blocks.push_back(canonical_text_block(element));
        }
    } else if (auto type = string_member(value, "type"); type && is_text_type(*type)) {
        add_part_text(value, blocks, result.is_error);
    } else {
        blocks.push_back(canonical_text_block(value));
    }
    // Media items that do not convert to an image block are dropped, and the images always follow
    // the text blocks.
    for (auto& item : media)
        if (auto image = convert_image_part(std::move(item))) blocks.push_back(std::move(*image));
    result.content = std::move(blocks);
    return result;
}

ToolResultContent tool_result_content(json::object& item) {
    json::value* output = item.if_contains("output");
    // An item with no "output" sends its whole canonical JSON as a string content.
    if (!output) return {json::string(canonical_json(item)), false};

    if (output->is_array()) {
        ToolResultContent result;
        json::array blocks;
        for (auto& part : output->get_array()) {
            auto type = string_member(part, "type");
            // The type is optional, so a part without one fails every comparison here and reaches
            // the function-output path.
            if (type == "output_text" || type == "input_text") {
                add_part_text(part, blocks, result.is_error);
            } else if (type == "input_image") {
                // On failure the part was not moved from, so it can still be serialized as text
                // below.
                if (auto image = convert_image_part(std::move(part)))
                    blocks.push_back(std::move(*image));
                else
                    blocks.push_back(canonical_text_block(part));
            } else if (type == "input_file") {
                if (auto file = convert_input_file(std::move(part)))
                    blocks.push_back(std::move(*file));
                else
                    blocks.push_back(canonical_text_block(part));
            } else if (auto converted = convert_function_output(part)) {
                // One erroring part marks the whole result as an error.
                result.is_error = result.is_error || converted->is_error;
                for (auto& block : converted->content.get_array()) blocks.push_back(std::move(block));
            } else {
                blocks.push_back(canonical_text_block(part));
            }
        }
        result.content = std::move(blocks);
        return result;
    }
    // A non-array output is checked for media first; a plain string without media passes through
    // unchanged, with no error mark.
    if (auto converted = convert_function_output(*output)) return std::move(*converted);
    if (output->is_string()) return {std::move(*output), false};
    return {json::string(canonical_json(*output)), false};
}

}  // namespace vorn::bridge
