/*
 * Reads one message posted by the WebView2 page into a PageRequest, and builds the JSON texts the
 * host posts back. read_page_message checks in turn the source origin, that the text is a JSON
 * object, the token, and then the kind. The id and doc are read before the token check, so a
 * refusal can still be answered to the right call. The three builders give the reply, failure and
 * event shapes.
 */
#include "shell/page_messages.hpp"

#include "shell/page_policy.hpp"

namespace vorn::shell {

PageRequest read_page_message(std::string_view text, std::string_view window_token, std::string_view source) {
    PageRequest request;
    // Another origin gets no answer at all, so it learns nothing of the channel.
    if (!is_app_uri(source)) return request;
    auto parsed = json::parse(text);
    // Text that is not JSON, or JSON that is not an object, stays ignore and gets no answer.
    if (!parsed || !parsed.parsed->is_object()) return request;
    const json::value& doc = *parsed.parsed;
    if (const json::value* id = json::find(doc, "id")) request.id = *id;
    request.doc = std::string(json::string_at(doc, "doc").value_or(""));
    // A missing token, a token that is not a string or a different token all refuse.
    if (!answers_command(json::string_at(doc, "token"), window_token, source)) {
        request.call = PageCall::refuse;
        return request;
    }
    const std::string_view kind = json::string_at(doc, "kind").value_or("");
    if (kind == "drag") {
        request.call = PageCall::drag;
        return request;
    }
    auto command = json::string_at(doc, "command");
    // For example, {"kind":"invoke"} without a string command, or any unlisted kind, gives
    // unknown.
    if (kind != "invoke" || !command) {
        request.call = PageCall::unknown;
        return request;
    }
    request.call = PageCall::invoke;
    request.command = std::string(*command);
    // Without "args" the default "{}" stays; any JSON value present is written back compactly.
    if (const json::value* args = json::find(doc, "args")) request.args_json = json::write_compact(*args);
    return request;
}

std::string reply_message(std::string_view doc, const json::value& id, std::string_view envelope_json) {
    // The envelope is the dispatcher's own JSON: spliced in, not re-encoded.
    std::string out = R"({"kind":"reply","doc":)";
    out += json::quoted(doc);
    out += R"(,"id":)";
    out += json::write_compact(id);
    out += R"(,"reply":)";
    out += envelope_json;
    out += '}';
    return out;
}

std::string failure_message(std::string_view doc, const json::value& id, std::string_view failure) {
    // Built as a JSON object, so the failure text is escaped. The raw splicing in reply_message
    // does not escape it.
    return json::write_compact(json::object{{"kind", "reply"}, {"doc", doc}, {"id", id}, {"failure", failure}});
}

std::string event_message(std::string_view event, std::string_view payload_json) {
    std::string out = R"({"kind":"event","event":)";
    out += json::quoted(event);
    out += R"(,"payload":)";
    // An empty payload becomes null, so the message stays valid JSON.
    out += payload_json.empty() ? std::string_view("null") : payload_json;
    out += '}';
    return out;
}

}  // namespace vorn::shell
