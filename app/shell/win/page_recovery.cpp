/*
 * Turns failure codes into user texts and applies the sliding failure budget and the hang timing,
 * using only the caller's clock readings.
 */
#include "shell/win/page_recovery.hpp"

#include <algorithm>
#include <cstdio>

namespace vorn::shell::win {

std::string hresult_text(std::uint32_t code) {
    char text[16];
    // The buffer of 16 fits "0x", eight upper-case hex digits and the terminating null.
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(code));
    return text;
}

bool runtime_missing(std::uint32_t code) {
    // File, path, module or entry point not found: the loader's and the
    // runtime's own answers when either is not installed.
    constexpr std::uint32_t missing[] = {0x80070002u, 0x80070003u, 0x8007007Eu, 0x8007007Fu};
    return std::find(std::begin(missing), std::end(missing), code) != std::end(missing);
}

std::string webview_failure_text(std::uint32_t code) {
    std::string text;
    if (runtime_missing(code)) {
        text = "Microsoft Edge WebView2 运行时缺失或无法启动，Vorn 的窗口无法显示。\n\n"
               "请在微软的下载页面（https://developer.microsoft.com/microsoft-edge/webview2/）"
               "下载并安装“常青版”（Evergreen）WebView2 运行时，然后重新打开 Vorn。\n\n";
    } else {
        text = "Vorn 窗口里的页面无法启动。\n\n"
               "请重新打开 Vorn；如果仍然如此，请把下面的错误代码告诉我们。\n\n";
    }
    // Both texts end with the same code line.
    return text + "错误代码：" + hresult_text(code);
}

std::string page_broken_text(std::uint32_t code) {
    return "窗口里的页面接连出错，Vorn 已停止自动重新加载。\n"
           "本机转换和托盘图标照常运行。\n\n"
           "错误代码：" +
           hresult_text(code);
}

bool FailureWindow::admit(PageClock::time_point now) {
    while (!times_.empty() && now - times_.front() >= kFailureSpan) times_.pop_front();
    times_.push_back(now);
    return times_.size() <= kFailureBudget;
}

bool HangWatch::report(PageClock::time_point now, std::chrono::milliseconds limit) {
    // A new hang begins when none is tracked or the previous report came more than kHangGap ago.
    // With a report every 5 s, the report 60 s after the first returns true, and alive() starts
    // the watch over.
    if (!since_ || !last_ || now - *last_ > kHangGap) {
        since_ = now;
        reports_ = 0;
    }
    last_ = now;
    ++reports_;
    if (now - *since_ < limit) return false;
    alive();
    return true;
}

}  // namespace vorn::shell::win
