/*
 * Converts a Responses-style request object into an Anthropic Messages request. convert_request
 * drives the work: it takes system text from the instructions and from developer or system input
 * items, and turns the input into a cleaned message list. It then asks decide_thinking for a
 * thinking mode from the model, messages and output limit, and writes thinking, max_tokens,
 * sampling, stream, tools and tool_choice in turn. The public overloads differ only in where the
 * registry and the converted tools come from; the one given a tools array skips converting the
 * registry's definitions. The request is consumed, so a plain string input is moved into the
 * result rather than copied.
 */
#include "bridge/proxy/providers/transform_codex_anthropic.hpp"

#include "bridge/proxy/json_canonical.hpp"
#include "bridge/proxy/providers/input_items.hpp"
#include "bridge/proxy/providers/parameter_schema.hpp"
#include "bridge/proxy/thinking_optimizer.hpp"
#include "util/utf8.hpp"

namespace vorn::bridge {
namespace {

// Joins the trimmed instructions and the text of every developer or system input item, in request
// order, with a blank line between pieces. Blank pieces are skipped, so no empty paragraph
// appears; e.g. instructions "A" and a system item with parts "B" and "C" give "A\n\nB\n\nC". When
// nothing qualifies it returns empty, and the caller then leaves out the system member.
std::string collect_system_text(const json::object& request) {
    std::string system;
    auto add = [&system](std::string_view text) {
        if (!system.empty()) system += "\n\n";
        system += text;
    };
    if (auto instructions = string_member(request, "instructions"); instructions && !utf8::is_blank(*instructions))
        add(utf8::trim(*instructions));
    const json::value* input = json::find(request, "input");
    if (!input || !input->is_array()) return system;
    for (const auto& item : input->get_array()) {
        auto role = string_member(item, "role");
        if (role != "developer" && role != "system") continue;
        const json::value* content = json::find(item, "content");
        if (!content) continue;
        if (content->is_array()) {
            for (const auto& part : content->get_array())
                if (auto text = is_text_part(part)) add(*text);
        } else if (content->is_string() && !utf8::is_blank(content->get_string())) {
            add(utf8::trim(content->get_string()));
        }
    }
    return system;
}

// An array input goes through convert_input_items, and its error ends the whole conversion. A
// non-blank string input becomes one user text block moved out of the request, which is why the
// request is taken by non-const reference. Any other input, or none, leaves the list empty before
// clean_message_list.
ProxyResult<json::array> conversation(json::object& request, const ToolRegistry& registry) {
    json::array messages;
    if (json::value* input = request.if_contains("input")) {
        if (input->is_array()) {
            auto converted = convert_input_items(input->get_array(), registry);
            if (!converted) return unexpected(std::move(converted).error());
            messages = std::move(*converted);
        } else if (input->is_string() && !utf8::is_blank(input->get_string())) {
            json::object block;
            block["type"] = "text";
            block["text"] = std::move(input->get_string());
            push_block_for_role(messages, "user", std::move(block));
        }
    }
    return clean_message_list(std::move(messages));
}

// Uses max_output_tokens only when it is a positive integer of either stored kind. Zero, negative,
// fractional or missing values fall back to kDefaultMaxTokens; e.g. 0 gives 32000.
std::uint64_t output_limit(const json::object& request) {
    const json::value* limit = json::find(request, "max_output_tokens");
    if (limit && limit->is_int64() && limit->get_int64() > 0) return static_cast<std::uint64_t>(limit->get_int64());
    if (limit && limit->is_uint64() && limit->get_uint64() > 0) return limit->get_uint64();
    return kDefaultMaxTokens;
}

json::value typed(std::string_view type) {
    json::object object;
    object["type"] = type;
    return object;
}

// "none" stays "none", "required" becomes "any", and any other string or non-object value becomes
// "auto". A function, custom or tool_search object forces one tool by name. Function names are
// resolved through the registry with their namespace and custom names without one, while an
// unknown type falls back to "auto".
json::value map_tool_choice(const json::value& choice, const ToolRegistry& registry) {
    if (choice.is_string()) {
        const std::string_view word = choice.get_string();
        if (word == "none") return typed("none");
        if (word == "required") return typed("any");
        return typed("auto");
    }
    if (!choice.is_object()) return typed("auto");
    const auto type = string_member(choice, "type");
    std::string name;
    if (type == "function") {
        name = upstream_tool_name(registry, string_member(choice, "name").value_or(""), string_member(choice, "namespace"));
    } else if (type == "custom") {
        name = upstream_tool_name(registry, string_member(choice, "name").value_or(""), std::nullopt);
    } else if (type == "tool_search") {
        name = "tool_search";
    } else {
        return typed("auto");
    }
    json::object forced;
    forced["type"] = "tool";
    forced["name"] = std::move(name);
    return forced;
}

// Writes thinking only for the disabled and adaptive kinds, and an adaptive decision that has an
// effort also adds output_config. Other kinds write nothing here; convert_request writes the
// budget form itself, after max_tokens.
void write_thinking_member(json::object& result, const ThinkingDecision& decision) {
    using Kind = ThinkingDecision::Kind;
    if (decision.kind == Kind::disabled) {
        result["thinking"] = typed("disabled");
    } else if (decision.kind == Kind::adaptive) {
        result["thinking"] = typed("adaptive");
        if (decision.effort) {
            json::object config;
            config["effort"] = *decision.effort;
            result["output_config"] = std::move(config);
        }
    }
}

// Copies only a member that is present, so absent sampling or stream settings stay absent rather
// than becoming null.
void copy_member(const json::object& from, json::object& to, std::string_view key) {
    if (const json::value* value = json::find(from, key)) to[key] = *value;
}

}  // namespace

std::optional<std::string> is_text_part(const json::value& part) {
    auto type = string_member(part, "type");
    if (type != "text" && type != "input_text" && type != "output_text") return std::nullopt;
    auto text = string_member(part, "text");
    if (!text || utf8::is_blank(*text)) return std::nullopt;
    return std::string(utf8::trim(*text));
}

// Yields nothing when there is no function object or its name is blank. An absent or empty
// parameters object is replaced by empty_object_schema().
std::optional<json::value> convert_function_tool(const json::value& definition) {
    const json::value* function = json::find(definition, "function");
    if (!function || !function->is_object()) return std::nullopt;
    auto name = string_member(*function, "name");
    if (!name || utf8::is_blank(*name)) return std::nullopt;

    json::value schema;
    const json::value* parameters = json::find(*function, "parameters");
    if (parameters && parameters->is_object() && !parameters->get_object().empty()) {
        schema = *parameters;
    } else {
        schema = empty_object_schema();
    }
    // Whatever the given schema says, input_schema ends with type "object".
    if (string_member(schema, "type") != "object") schema.get_object()["type"] = "object";

    json::object tool;
    tool["name"] = utf8::trim(*name);
    tool["input_schema"] = std::move(schema);
    if (const json::value* description = json::find(*function, "description"); description && description->is_string())
        tool["description"] = *description;
    return tool;
}

namespace {

// Rejects a body that nests too deep before anything else walks it, and treats a non-object body
// as an empty request. Members go in a fixed order (model, system, messages, thinking, max_tokens,
// sampling, stream, tools, tool_choice), so equal requests produce identical bytes; a budget
// decision puts thinking after max_tokens instead.
ProxyResult<json::value> convert_request(json::value&& body, const ToolRegistry& registry, const json::array* known_tools) {
    if (nesting_exceeds(body, kMaxRequestDepth))
        return invalid_request("request nests deeper than " + std::to_string(kMaxRequestDepth) + " levels");
    json::object empty_request;
    json::object& request = body.is_object() ? body.get_object() : empty_request;

    json::object result;
    std::string model;
    if (auto name = string_member(request, "model")) {
        model = *name;
        result["model"] = model;
    }
    if (std::string system = collect_system_text(request); !system.empty()) result["system"] = std::move(system);

    auto messages = conversation(request, registry);
    if (!messages) return unexpected(std::move(messages).error());
    const std::uint64_t limit = output_limit(request);
    // The messages are built first because decide_thinking inspects them; they are moved into the
    // result only once the decision has been made.
    auto decided = decide_thinking(body, model, *messages, limit);
    if (!decided) return unexpected(std::move(decided).error());
    ThinkingDecision decision = *decided;
    result["messages"] = std::move(*messages);

    write_thinking_member(result, decision);
    result["max_tokens"] = limit;
    if (decision.kind == ThinkingDecision::Kind::budget) {
        json::object thinking;
        thinking["type"] = "enabled";
        thinking["budget_tokens"] = decision.budget_tokens;
        result["thinking"] = std::move(thinking);
    }
    // temperature and top_p are passed on only while thinking is off.
    if (!decision.thinking_on()) {
        copy_member(request, result, "temperature");
        copy_member(request, result, "top_p");
    }
    copy_member(request, result, "stream");

    // A compaction turn sends neither tools nor tool_choice.
    if (registry.compaction_requested) return json::value(std::move(result));
    json::array tools;
    // Tools already converted are used as they stand. Otherwise each registry definition is
    // converted, and any that convert_function_tool rejects is dropped.
    if (known_tools) {
        tools = *known_tools;
    } else {
        for (const auto& definition : registry.tool_definitions)
            if (auto tool = convert_function_tool(definition)) tools.push_back(std::move(*tool));
    }
    // With no tools, tool_choice and parallel_tool_calls are not looked at.
    if (tools.empty()) return json::value(std::move(result));
    result["tools"] = std::move(tools);

    std::optional<json::value> choice;
    if (const json::value* requested = json::find(request, "tool_choice")) {
        choice = map_tool_choice(*requested, registry);
        auto type = string_member(*choice, "type");
        // A forced choice ("tool" or "any") while thinking is on goes through
        // apply_forced_choice_rule, which sees the body, the decision and the result so far, and
        // whose failure fails the conversion.
        if ((type == "tool" || type == "any") && decision.thinking_on()) {
            if (auto ruled = apply_forced_choice_rule(body, model, decision, result); !ruled)
                return unexpected(std::move(ruled).error());
        }
    }
    // Only an explicit false sets disable_parallel_tool_use, creating an "auto" choice when none
    // was asked for; true and non-bool values change nothing.
    if (const json::value* parallel = json::find(request, "parallel_tool_calls");
        parallel && parallel->is_bool() && !parallel->get_bool()) {
        if (!choice) choice = typed("auto");
        choice->get_object()["disable_parallel_tool_use"] = true;
    }
    if (choice) result["tool_choice"] = std::move(*choice);
    return json::value(std::move(result));
}

}  // namespace

ProxyResult<json::value> responses_to_anthropic(json::value&& request, const ToolRegistry& registry) {
    return convert_request(std::move(request), registry, nullptr);
}

ProxyResult<json::value> responses_to_anthropic(json::value&& request, const ToolRegistry& registry,
                                                const json::array& tools) {
    return convert_request(std::move(request), registry, &tools);
}

// The registry is built before the request is moved, so it sees the request whole.
ProxyResult<json::value> responses_to_anthropic(json::value&& request) {
    const ToolRegistry registry = build_tool_registry(request);
    return responses_to_anthropic(std::move(request), registry);
}

ProxyResult<json::value> responses_to_anthropic(const json::value& request) {
    json::value copy = request;
    return responses_to_anthropic(std::move(copy));
}

ProxyResult<json::value> parse_responses_request(std::string_view body) {
    auto parsed = parse_bounded(body);
    if (!parsed.parsed) return invalid_request("request body is not usable JSON: " + parsed.error);
    return std::move(*parsed.parsed);
}

}  // namespace vorn::bridge
