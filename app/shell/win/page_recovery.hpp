#pragma once
// How the page host treats its page's troubles, as rules without any COM: the
// start-up box's text, the text shown in the window when the page keeps
// failing, how many failures in a while are still recovered, and when a hung
// renderer has hung long enough to be loaded again.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace vorn::shell::win {

using PageClock = std::chrono::steady_clock;

// Failures recovered within kFailureSpan; one more and the page stays down.
inline constexpr std::size_t kFailureBudget = 3;
inline constexpr std::chrono::minutes kFailureSpan{5};
// A renderer that reports "unresponsive" this long is loaded again.
inline constexpr std::chrono::milliseconds kHangLimit{60'000};
// The runtime repeats the report every few seconds while a hang lasts: reports
// further apart than this belong to different hangs.
inline constexpr std::chrono::milliseconds kHangGap{15'000};
// Environment and controller must be there within this at start.
inline constexpr std::chrono::milliseconds kCreationLimit{30'000};

// "0x80070002".
std::string hresult_text(std::uint32_t code);

// The code says that there is no runtime or no loader (rather than one that failed).
bool runtime_missing(std::uint32_t code);

// The start-up box: how to get the runtime when it is missing, else that the
// window's page could not start; both with the code.
std::string webview_failure_text(std::uint32_t code);

// Shown inside the main window once the page failed too often.
std::string page_broken_text(std::uint32_t code);
inline constexpr std::string_view kReloadButton = "重新加载";

// Failures in a sliding window of kFailureSpan.
class FailureWindow {
public:
    // Counts a failure at `now`: true while it may still be recovered.
    bool admit(PageClock::time_point now);
    void clear() { times_.clear(); }

private:
    std::deque<PageClock::time_point> times_;
};

// A renderer's "unresponsive" reports, which come again and again while it hangs.
class HangWatch {
public:
    // A report at `now`: true once the hang has lasted `limit` (the watch then starts over).
    bool report(PageClock::time_point now, std::chrono::milliseconds limit = kHangLimit);
    // The first report of a hang (for logging it once).
    bool first() const { return reports_ == 1; }
    // The page showed a sign of life: any hang is over.
    void alive() {
        since_.reset();
        reports_ = 0;
    }

private:
    std::optional<PageClock::time_point> since_, last_;
    int reports_ = 0;
};

}  // namespace vorn::shell::win
