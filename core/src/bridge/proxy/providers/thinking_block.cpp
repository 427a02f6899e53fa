/*
 * Carries a signed thinking block through an opaque text and back: the block's compact JSON is
 * base64url-encoded without padding behind kThinkingContentPrefix, and decoding undoes each step.
 * The same acceptance test runs on both sides, so decode never yields a block that encode would
 * have refused. A separate helper drops an empty "pages" member from "Read" tool input.
 */
#include "bridge/proxy/providers/thinking_block.hpp"

#include "bridge/proxy/json_canonical.hpp"
#include "util/encoding.hpp"

namespace vorn::bridge {
namespace {

// Only "thinking" (needs "signature") and "redacted_thinking" (needs "data") can pass; any other
// type leaves `required` empty and fails, as does a present but empty string.
bool has_encoding(const json::value& block) {
    auto type = string_member(block, "type");
    if (!type) return false;
    std::optional<std::string_view> required;
    if (*type == "thinking")
        required = string_member(block, "signature");
    else if (*type == "redacted_thinking")
        required = string_member(block, "data");
    return required && !required->empty();
}

}  // namespace

std::optional<std::string> encode_thinking_block(const json::value& block) {
    if (!has_encoding(block)) return std::nullopt;
    std::string out(kThinkingContentPrefix);
    out += encoding::base64url_encode(json::write_compact(block), false);
    return out;
}

std::optional<json::value> decode_thinking_block(std::string_view encrypted_content) {
    if (!encrypted_content.starts_with(kThinkingContentPrefix)) return std::nullopt;
    std::string_view payload = encrypted_content.substr(kThinkingContentPrefix.size());
    // The encoder writes no padding, so any '=' means the text did not come from
    // encode_thinking_block and is refused before decoding.
    if (payload.find('=') != std::string_view::npos) return std::nullopt;
    auto bytes = encoding::base64url_decode(payload);
    if (!bytes) return std::nullopt;
    auto parsed = parse_bounded(*bytes);
    // Rechecking the parsed block stops a well-formed payload of some other JSON shape from being
    // replayed upstream as a thinking block.
    if (!parsed.parsed || !has_encoding(*parsed.parsed)) return std::nullopt;
    return std::move(parsed.parsed);
}

json::value fix_read_tool_input(std::string_view tool_name, json::value input) {
    if (tool_name != "Read" || !input.is_object()) return input;
    auto& object = input.get_object();
    // Only an empty string is dropped; a non-empty "pages" or one of another type stays.
    if (auto pages = string_member(object, "pages"); pages && pages->empty()) object.erase("pages");
    return input;
}

}  // namespace vorn::bridge
