#include "shell/ipc_script.hpp"

#include "shell/app_config.hpp"
#include "util/json.hpp"

#include <algorithm>

namespace vorn::shell {

namespace {

// The places in ipc_core.js that the program fills in, quotes included where
// a string goes. The build refuses a core without each exactly once
// (EmbedText's REQUIRE).
constexpr std::string_view kTokenPlaceholder = "\"__VORN_IPC_TOKEN__\"";
constexpr std::string_view kOriginPlaceholder = "\"__VORN_APP_ORIGIN__\"";
constexpr std::string_view kTransportPlaceholder = "__VORN_IPC_TRANSPORT__";

// The core with `transport` in its place and the token and origin as strings.
// Every place is found in the core as compiled in, before anything is filled,
// so no text put in is ever taken for a placeholder.
std::string compose(std::string_view transport, std::string_view token) {
    struct Fill {
        std::string_view placeholder;
        std::string text;
        std::size_t at = std::string_view::npos;
    };
    Fill fills[] = {{kTokenPlaceholder, script_string(token)},
                    {kOriginPlaceholder, script_string(kAppOrigin)},
                    {kTransportPlaceholder, std::string(transport)}};
    const std::string_view core = ipc_parts::kCore;
    for (Fill& f : fills) f.at = core.find(f.placeholder);
    std::ranges::sort(fills, {}, &Fill::at);
    std::string script;
    std::size_t done = 0;
    for (const Fill& f : fills) {
        if (f.at == std::string_view::npos) continue;
        script.append(core.substr(done, f.at - done)).append(f.text);
        done = f.at + f.placeholder.size();
    }
    script.append(core.substr(done));
    return script;
}

}  // namespace

std::string script_string(std::string_view text) {
    // JSON quoting keeps the text one string; escaping the markup characters
    // as well keeps a "</script>" in it from ending a script element, and the
    // two line separators are escaped for older parsers that end a line there.
    const std::string quoted = json::quoted(text);
    const std::string_view view = quoted;
    std::string out;
    out.reserve(quoted.size());
    for (std::size_t i = 0; i < view.size(); ++i) {
        switch (view[i]) {
        case '<': out += "\\u003c"; continue;
        case '>': out += "\\u003e"; continue;
        case '&': out += "\\u0026"; continue;
        default: break;
        }
        if (view.substr(i).starts_with("\xE2\x80\xA8")) {
            out += "\\u2028";
            i += 2;
        } else if (view.substr(i).starts_with("\xE2\x80\xA9")) {
            out += "\\u2029";
            i += 2;
        } else {
            out += view[i];
        }
    }
    return out;
}

std::string ipc_init_script(std::string_view token) {
    return compose(ipc_parts::kWebKit, token);
}

std::string ipc_init_script_webview2(std::string_view token) {
    return compose(ipc_parts::kWebView2, token);
}

std::string ipc_event_script(std::string_view event, std::string_view payload_json) {
    std::string script = "(() => { if (`${location.protocol}//${location.host}` === ";
    script += script_string(kAppOrigin);
    script += " && window.__VORN_IPC_DISPATCH__) window.__VORN_IPC_DISPATCH__(";
    script += json::quoted(event);
    script += ", ";
    script += payload_json;
    script += "); })();";
    return script;
}

}  // namespace vorn::shell
