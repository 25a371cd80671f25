// The jump history, filled by real scans and stepped back through with the Up
// key and the "prev" button; observed through the frames the plug-in tells
// the host to show.
#include "tests/common/navigation.h"

namespace {

struct StepBackWay {
    const char *name;
    void (*step)(Host &);
};
const StepBackWay WAYS[] = {
    {"Up key", [](Host &h) { h.press_key(VK_UP); }},
    {"prev button", [](Host &h) { h.click(ID_PREV); }},
};

class History : public NavigationTest {
protected:
    // Scans from frame s with the default threshold; returns where it stopped.
    int scan_from(int s) {
        host->show_frame(s);
        host->press_key(VK_DOWN);
        return host->current_frame();
    }
    // Steps back with way n times and returns the frames the host was told to show.
    std::vector<int> step_back(const StepBackWay &way, int n = 1) {
        clear();
        for (int i = 0; i < n; ++i) way.step(*host);
        return shown();
    }
    static std::unique_ptr<Clip> combed_at_50_and_90() { return valued_clip(100, {{50, 2}, {90, 2}}); }
};

// Entries 10, 50, 80 with the host at 80: back to 50, forgetting 80 and 50;
// then to 10, which stays however often it is stepped back to.
TEST_F(History, TenFiftyEightyFromEighty) {
    for (const StepBackWay &way : WAYS) {
        SCOPED_TRACE(way.name);
        open(combed_at_50_and_90());
        ASSERT_EQ(scan_from(10), 50);  // 10, 50
        ASSERT_EQ(scan_from(80), 90);  // 10, 50, 80, 90
        host->show_frame(95);
        ASSERT_EQ(step_back(way), std::vector<int>{90});  // 10, 50, 80
        host->show_frame(80);
        EXPECT_EQ(step_back(way, 3), (std::vector<int>{50, 10, 10}));
        EXPECT_EQ(host->current_frame(), 10);
    }
}

// The only entry is where stepping back lands, before the current frame or
// after it, and it is never removed.
TEST_F(History, OneEntryIsKept) {
    for (const StepBackWay &way : WAYS) {
        SCOPED_TRACE(way.name);
        open(combed_at_50_and_90());
        ASSERT_EQ(scan_from(10), 50);                      // 10, 50
        ASSERT_EQ(step_back(way), std::vector<int>{10});  // 10
        host->show_frame(30);
        EXPECT_EQ(step_back(way), std::vector<int>{10});
        host->show_frame(5);
        EXPECT_EQ(step_back(way, 2), (std::vector<int>{10, 10}));
    }
}

// With every entry at or after the current frame, all but the oldest go.
TEST_F(History, EntriesAtOrAfterTheCurrentFrameLeaveOnlyTheOldest) {
    for (const StepBackWay &way : WAYS) {
        SCOPED_TRACE(way.name);
        open(combed_at_50_and_90());
        ASSERT_EQ(scan_from(10), 50);
        ASSERT_EQ(scan_from(50), 90);  // 10, 50, 50, 90
        host->show_frame(5);
        EXPECT_EQ(step_back(way), std::vector<int>{10});
        host->show_frame(60);  // a 50 left behind would be chosen now
        EXPECT_EQ(step_back(way), std::vector<int>{10});
    }
}

// An empty history sends the host to frame 0 and stays empty; so does one
// emptied by calling GetFilterTable again.
TEST_F(History, EmptyGoesToFrameZero) {
    for (const StepBackWay &way : WAYS) {
        SCOPED_TRACE(way.name);
        open(combed_at_50_and_90());
        host->show_frame(30);
        EXPECT_EQ(step_back(way), std::vector<int>{0});
        host->show_frame(30);
        EXPECT_EQ(step_back(way), std::vector<int>{0});

        ASSERT_EQ(scan_from(10), 50);
        auto get = reinterpret_cast<GET_FILTER_TABLE>(
            reinterpret_cast<void *>(GetProcAddress(host->module(), "GetFilterTable")));
        ASSERT_EQ(get(), &host->descriptor());
        host->show_frame(60);
        EXPECT_EQ(step_back(way), std::vector<int>{0});
    }
}

// 32 scans push 64 distinct frames: the ring keeps the newest 63 and drops
// only the first. Each scan k starts at 3k - 2 (the first at 0) and stops at
// the combed frame 3k.
TEST_F(History, TheSixtyFourthPushDropsTheFirst) {
    std::map<int, int> combed;
    for (int k = 1; k <= 32; ++k) combed[3 * k] = 2;
    for (const StepBackWay &way : WAYS) {
        SCOPED_TRACE(way.name);
        open(valued_clip(100, combed));
        std::vector<int> pushed;  // s1, t1, s2, t2, ...
        for (int k = 1; k <= 32; ++k) {
            const int s = k == 1 ? 0 : 3 * k - 2;
            ASSERT_EQ(scan_from(s), 3 * k);
            pushed.insert(pushed.end(), {s, 3 * k});
        }
        // Walking back from t32: the first step lands on s32 (dropping t32 as
        // well), each later one on the next older entry, down to t1, which is
        // then the oldest entry and stays.
        std::vector<int> expected(pushed.rbegin() + 1, pushed.rend() - 1);
        expected.push_back(pushed[1]);
        EXPECT_EQ(step_back(way, 63), expected);
    }
}

}  // namespace
