// The page host's rules for its page's troubles: which box text a start-up
// code gets, how many failures in a while are still recovered, and when a
// hung renderer has hung long enough.
#include "shell/win/page_recovery.hpp"

#include <gtest/gtest.h>

namespace vorn::shell::win {
namespace {

using namespace std::chrono_literals;

TEST(PageRecovery, TheBoxTellsAMissingRuntimeFromOneThatFailed) {
    struct Case {
        std::uint32_t code;
        bool missing;
    };
    const Case cases[] = {
        {0x80070002u, true},   // no runtime (the loader's answer)
        {0x80070003u, true},   // its folder is gone
        {0x8007007Eu, true},   // no loader DLL beside the program
        {0x8007007Fu, true},   // a loader without the entry point
        {0x80004005u, false},  // the runtime failed
        {0x80070005u, false},  // access denied
        {0x800705B4u, false},  // creation took too long
        {0x8007139Fu, false},  // an environment whose browser is gone
        {0u, false},
    };
    for (const auto& c : cases) {
        const std::string text = webview_failure_text(c.code);
        EXPECT_EQ(runtime_missing(c.code), c.missing) << hresult_text(c.code);
        EXPECT_TRUE(text.ends_with("错误代码：" + hresult_text(c.code))) << text;
        EXPECT_EQ(text.starts_with("Microsoft Edge WebView2 运行时缺失或无法启动"), c.missing) << text;
        EXPECT_EQ(text.find("Evergreen") != std::string::npos, c.missing) << text;
        EXPECT_EQ(text.find("https://developer.microsoft.com/microsoft-edge/webview2/") != std::string::npos,
                  c.missing)
            << text;
        if (!c.missing) {
            EXPECT_TRUE(text.starts_with("Vorn 窗口里的页面无法启动")) << text;
        }
    }
    EXPECT_EQ(hresult_text(0x8007007Eu), "0x8007007E");
    EXPECT_TRUE(page_broken_text(0x80004005u).ends_with("错误代码：0x80004005"));
}

TEST(PageRecovery, ThreeFailuresInFiveMinutesAreRecoveredTheFourthIsNot) {
    const PageClock::time_point t0{};
    struct Case {
        std::vector<std::chrono::seconds> at;
        std::vector<bool> recovered;
    };
    const Case cases[] = {
        {{0s, 1s, 2s}, {true, true, true}},
        {{0s, 1s, 2s, 3s, 4s}, {true, true, true, false, false}},
        // Days apart: each is the only one in its window.
        {{0s, 86'400s, 172'800s, 259'200s}, {true, true, true, true}},
        // The first has left the window when the fourth comes.
        {{0s, 100s, 200s, 300s}, {true, true, true, true}},
        {{0s, 100s, 200s, 299s}, {true, true, true, false}},
    };
    for (const auto& c : cases) {
        FailureWindow window;
        for (std::size_t i = 0; i < c.at.size(); ++i) {
            EXPECT_EQ(window.admit(t0 + c.at[i]), c.recovered[i]) << "failure " << i << " at " << c.at[i].count();
        }
    }
    FailureWindow window;
    for (int i = 0; i < 4; ++i) window.admit(t0);
    window.clear();
    EXPECT_TRUE(window.admit(t0));
}

TEST(PageRecovery, AHangCountsOnlyOnceItHasLastedTheLimit) {
    const PageClock::time_point t0{};
    HangWatch watch;
    // Reports every 5 s of one hang: nothing to do until 60 s have passed.
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(watch.report(t0 + std::chrono::seconds(5 * i))) << i;
        EXPECT_EQ(watch.first(), i == 0);
    }
    EXPECT_TRUE(watch.report(t0 + 60s));
    // Then it starts over.
    EXPECT_FALSE(watch.report(t0 + 65s));
    EXPECT_TRUE(watch.first());

    // Reports far apart are separate short hangs, however many.
    HangWatch spread;
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(spread.report(t0 + std::chrono::seconds(20 * i))) << i;
    // A sign of life ends the hang.
    HangWatch revived;
    for (auto at : {0s, 10s, 20s, 30s, 40s, 50s}) EXPECT_FALSE(revived.report(t0 + at));
    revived.alive();
    // Without the sign of life this would be its sixtieth second.
    EXPECT_FALSE(revived.report(t0 + 60s));
}

}  // namespace
}  // namespace vorn::shell::win
