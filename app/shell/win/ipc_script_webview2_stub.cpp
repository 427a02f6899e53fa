// TEMPORARY: stands in for the WebView2 start-up script until it lands in
// shell/ipc_script.cpp; removed when that branch is merged.
#include <string>
#include <string_view>

namespace vorn::shell {

std::string ipc_init_script_webview2(std::string_view token) {
    return "(() => { const token = \"" + std::string(token) + "\"; void token; })();";
}

}  // namespace vorn::shell
