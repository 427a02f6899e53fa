#include "shell/page_messages.hpp"

#include "shell/page_policy.hpp"

#include <cstdio>

namespace vorn::shell {

PageRequest read_page_message(std::string_view text, std::string_view window_token, std::string_view source) {
    PageRequest request;
    // Another origin gets no answer at all, so it learns nothing of the channel.
    if (!is_app_uri(source)) return request;
    auto parsed = json::parse(text);
    if (!parsed || !parsed.parsed->is_object()) return request;
    const json::value& doc = *parsed.parsed;
    if (const json::value* id = json::find(doc, "id")) request.id = *id;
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
    if (kind != "invoke" || !command) {
        request.call = PageCall::unknown;
        return request;
    }
    request.call = PageCall::invoke;
    request.command = std::string(*command);
    if (const json::value* args = json::find(doc, "args")) request.args_json = json::write_compact(*args);
    return request;
}

std::string reply_message(const json::value& id, std::string_view envelope_json) {
    // The envelope is the dispatcher's own JSON: spliced in, not re-encoded.
    std::string out = R"({"kind":"reply","id":)";
    out += json::write_compact(id);
    out += R"(,"reply":)";
    out += envelope_json;
    out += '}';
    return out;
}

std::string failure_message(const json::value& id, std::string_view failure) {
    return json::write_compact(json::object{{"kind", "reply"}, {"id", id}, {"failure", failure}});
}

std::string event_message(std::string_view event, std::string_view payload_json) {
    std::string out = R"({"kind":"event","event":)";
    out += json::quoted(event);
    out += R"(,"payload":)";
    out += payload_json.empty() ? std::string_view("null") : payload_json;
    out += '}';
    return out;
}

std::string webview_failure_text(std::uint32_t error_code) {
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(error_code));
    std::string text = "Microsoft Edge WebView2 运行时缺失或无法启动，Vorn 的窗口无法显示。\n\n"
                       "请在微软的下载页面（https://developer.microsoft.com/microsoft-edge/webview2/）"
                       "下载并安装“常青版”（Evergreen）WebView2 运行时，然后重新打开 Vorn。\n\n"
                       "错误代码：";
    text += code;
    return text;
}

}  // namespace vorn::shell
