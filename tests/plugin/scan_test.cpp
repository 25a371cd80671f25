// The forward scan as a user starts it: Down in the settings window, the host
// re-rendering the current frame and the scan running inside that render.
// Messages that arrive during a scan are posted from inside the host's image
// fetch, so the scan's own message pump takes them.
#include "tests/common/navigation.h"

namespace {

std::string progress_title(int frame, int frame_n, int value) {
    return "Quillmere " + std::to_string(frame) + "/" + std::to_string(frame_n) + " \x8E\xC8:" +
           std::to_string(value);
}

class Scan : public NavigationTest {};

// The fixture clip measures what it was built to, through the plug-in.
TEST_F(Scan, ValuedClipMeasuresAsBuilt) {
    const std::map<int, int> values{{3, 1}, {5, 2}, {6, 3}, {9, 3}, {10, 1}};
    open(valued_clip(12, values));
    for (int n = 1; n < 12; ++n) {
        host->show_frame(n);
        auto v = values.find(n);
        EXPECT_EQ(host->title(), final_title(v == values.end() ? 0 : v->second)) << "frame " << n;
    }
    host->set_track(1, 12);
    host->show_frame(5);
    EXPECT_EQ(host->title(), final_title(6 * amplitude_for(2)));
}

// The scan stops at the first frame whose value exceeds the threshold, read
// from the slider; with nothing above it, at the last frame. Either way it
// records its start and end, shows the end, clears the request and sends its
// window the stop command, which takes the focus off any button.
TEST_F(Scan, StopsAfterTheThresholdOrAtTheLastFrame) {
    struct Case {
        int threshold;  // -1: the default, 1
        int stop;
    };
    // Values: 1 at 5, 2 at 9, 3 at 14; the clip ends at 19.
    const Case cases[] = {{-1, 9}, {0, 5}, {1, 9}, {2, 14}, {3, 19}, {256, 19}};
    for (const Case &c : cases) {
        SCOPED_TRACE("threshold " + std::to_string(c.threshold));
        open(valued_clip(20, {{5, 1}, {9, 2}, {14, 3}}));
        if (c.threshold >= 0) host->set_track(0, c.threshold);
        start_at(2);
        SetFocus(GetDlgItem(host->settings_window(), ID_PREV));
        host->press_key(VK_DOWN);
        EXPECT_TRUE(scan_result());
        EXPECT_EQ(window_results(*host, WM_COMMAND, ID_STOP), std::vector<int>{1});
        EXPECT_EQ(GetFocus(), host->settings_window());
        EXPECT_EQ(shown(), std::vector<int>{c.stop});
        EXPECT_EQ(host->current_frame(), c.stop);
        // The scan, then one render of the frame it showed.
        ASSERT_EQ(host->record().render_calls.size(), 2u);
        EXPECT_EQ(host->record().render_calls[0].frame, 2);
        EXPECT_EQ(host->record().render_calls[1].frame, c.stop);
        EXPECT_TRUE(next_render_measures());
        // History: 2, stop. Back to 2, which then stays.
        clear();
        host->press_key(VK_UP);
        host->press_key(VK_UP);
        EXPECT_EQ(shown(), (std::vector<int>{2, 2}));
    }
}

// Each frame i is measured against frame i - 1, fetched in that order, and
// the final title shows the value of the last frame measured.
TEST_F(Scan, MeasuresEachFrameAgainstItsPredecessor) {
    open(valued_clip(20, {{9, 2}}));
    start_at(4);
    host->press_key(VK_DOWN);
    const std::vector<int> scan_fetches(host->record().fetches.begin(),
                                        host->record().fetches.end() - 1);  // less the re-render's
    EXPECT_EQ(scan_fetches, (std::vector<int>{4, 5, 5, 6, 6, 7, 7, 8, 8, 9}));
    ASSERT_GE(host->record().titles.size(), 1u);
    EXPECT_EQ(host->record().titles.front(), final_title(2));
}

// From the last frame there is nothing to measure: the host stays there and
// the final title shows -1 until the frame is measured again.
TEST_F(Scan, FromTheLastFrameMeasuresNothing) {
    open(valued_clip(20, {{19, 3}}));
    start_at(19);
    host->press_key(VK_DOWN);
    EXPECT_TRUE(scan_result());
    EXPECT_EQ(shown(), std::vector<int>{19});
    EXPECT_EQ(host->record().titles, (std::vector<std::string>{final_title(-1), final_title(3)}));
    EXPECT_EQ(host->record().fetches, std::vector<int>{18});  // the re-render's only
    clear();
    host->press_key(VK_UP);  // history: 19, 19
    EXPECT_EQ(shown(), std::vector<int>{19});
}

// Progress titles only for frames divisible by 16, with that frame's value.
TEST_F(Scan, ProgressTitlesEverySixteenFrames) {
    open(valued_clip(41, {{16, 1}}));
    start_at(0);
    host->press_key(VK_DOWN);
    EXPECT_EQ(host->current_frame(), 40);
    EXPECT_EQ(host->record().titles,
              (std::vector<std::string>{progress_title(16, 41, 1), progress_title(32, 41, 0),
                                        final_title(0), final_title(0)}));
}

// Messages arriving while the scan is at frame 8 (it would stop at 20): what
// ends it there, what lets it go on, and what reaches the main window.
TEST_F(Scan, MessagesDuringTheScan) {
    struct Case {
        const char *name;
        void (*act)(Host &);
        int stop;
        std::vector<int> shown;
        UINT passed;  // the message that reached the main window, or 0
        bool send_events = true;
        void (*prepare)(Host &) = nullptr;
    };
    const Case cases[] = {
        {"stop", [](Host &h) { post_click(h, ID_STOP); }, 8, {8}, 0},
        {"Up", [](Host &h) { post_key(h, WM_KEYDOWN, VK_UP); }, 8, {2, 8}, 0},
        {"another key", [](Host &h) { post_key(h, WM_KEYDOWN, 'A'); }, 8, {8}, WM_KEYDOWN},
        {"another key, events off", [](Host &h) { post_key(h, WM_KEYDOWN, 'A'); }, 8, {8}, 0, false},
        {"another key released", [](Host &h) { post_key(h, WM_KEYUP, 'A', LPARAM(0xC0000001u)); }, 8,
         {8}, WM_KEYUP},
        {"wheel",
         [](Host &h) { PostMessageA(h.settings_window(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0); },
         8, {8}, WM_MOUSEWHEEL},
        {"wheel, events off",
         [](Host &h) { PostMessageA(h.settings_window(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0); },
         8, {8}, 0, false},
        {"deactivated", [](Host &h) { PostMessageA(h.settings_window(), WM_ACTIVATE, WA_INACTIVE, 0); },
         8, {8}, 0},
        {"the user switches to the main window",
         [](Host &h) { SetActiveWindow(h.main_window()); }, 8, {8}, 0},
        {"activated", [](Host &h) { PostMessageA(h.settings_window(), WM_ACTIVATE, WA_ACTIVE, 0); },
         20, {20}, 0},
        {"inactive but minimised",
         [](Host &h) {
             PostMessageA(h.settings_window(), WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, TRUE), 0);
         },
         20, {20}, 0},
        {"next", [](Host &h) { post_click(h, ID_NEXT); }, 20, {20}, 0},
        {"stop, then next",
         [](Host &h) {
             post_click(h, ID_STOP);
             post_click(h, ID_NEXT);
         },
         20, {20}, 0},
        {"wheel, then Down",
         [](Host &h) {
             PostMessageA(h.settings_window(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
             post_key(h, WM_KEYDOWN, VK_DOWN);
         },
         20, {20}, WM_MOUSEWHEEL},
        {"stop with a notification code",
         [](Host &h) {
             HWND stop = GetDlgItem(h.settings_window(), ID_STOP);
             PostMessageA(h.settings_window(), WM_COMMAND, MAKEWPARAM(ID_STOP, BN_DOUBLECLICKED),
                          LPARAM(stop));
         },
         20, {20}, 0},
        {"threshold lowered to 0", [](Host &h) { h.set_track(0, 0); }, 12, {12}, 0},
        {"filter switched off", [](Host &h) { h.set_filter_active(false); }, 8, {8}, 0},
        // Hidden while another window is active, so no deactivation comes with it.
        {"settings window hidden", [](Host &h) { ShowWindow(h.settings_window(), SW_HIDE); }, 8, {8},
         0, true, [](Host &h) { SetActiveWindow(h.main_window()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(valued_clip(30, {{12, 1}, {20, 2}}));
        ASSERT_EQ(GetActiveWindow(), host->settings_window());
        if (!c.send_events) host->set_check(0, false);
        if (c.prepare) c.prepare(*host);
        start_at(2);
        at_fetch(*host, 8, [&] { c.act(*host); });
        host->press_key(VK_DOWN);
        EXPECT_TRUE(scan_result());
        EXPECT_EQ(shown(), c.shown);
        EXPECT_EQ(host->current_frame(), c.stop);
        ASSERT_EQ(host->record().passed.size(), c.passed ? 1u : 0u);
        if (c.passed) EXPECT_EQ(host->record().passed[0].message, c.passed);
        host->set_filter_active(true);
        EXPECT_TRUE(next_render_measures());
    }
}

// WM_QUIT taken off the queue fails the scan where it is: nothing recorded
// but the start, the host's frame unchanged, the request left as it was, and
// the quit posted again for the host's own loop, with its exit code.
TEST_F(Scan, QuitDuringTheScan) {
    open(valued_clip(30, {{20, 2}}));
    start_at(2);
    at_fetch(*host, 8, [] { PostQuitMessage(7); });
    host->press_key(VK_DOWN);
    EXPECT_FALSE(scan_result());
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(host->current_frame(), 2);
    EXPECT_EQ(host->record().fetches.back(), 8);  // nothing fetched after the quit
    EXPECT_TRUE(host->record().titles.empty());
    EXPECT_FALSE(host->pump());
    EXPECT_EQ(host->quit_code(), 7);

    // Still requested: the next render scans again from the frame in hand.
    clear();
    host->render();
    EXPECT_TRUE(scan_result());
    EXPECT_EQ(shown(), std::vector<int>{20});
    // History: 2 (first scan), 2, 20. Back to 2, then 2 again.
    clear();
    host->press_key(VK_UP);
    host->press_key(VK_UP);
    EXPECT_EQ(shown(), (std::vector<int>{2, 2}));
}

// A "stop" dispatched before the quit in the same drain still withdraws the request.
TEST_F(Scan, QuitAfterStopInTheSameDrain) {
    open(valued_clip(30, {{20, 2}}));
    start_at(2);
    at_fetch(*host, 8, [&] {
        post_click(*host, ID_STOP);
        PostQuitMessage(3);
    });
    host->press_key(VK_DOWN);
    EXPECT_FALSE(scan_result());
    EXPECT_TRUE(shown().empty());
    EXPECT_FALSE(host->pump());
    EXPECT_EQ(host->quit_code(), 3);
    EXPECT_TRUE(next_render_measures());
}

// A missing image fails the scan and leaves it requested; the next render
// starts it again from the frame then in hand.
TEST_F(Scan, MissingImageLeavesTheScanPending) {
    open(valued_clip(30, {{20, 2}}));
    start_at(2);
    host->hooks.missing = {8};
    host->press_key(VK_DOWN);
    EXPECT_FALSE(scan_result());
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(host->current_frame(), 2);
    EXPECT_EQ(host->record().fetches.back(), 8);
    EXPECT_TRUE(host->record().titles.empty());

    host->hooks.missing.clear();
    clear();
    host->show_frame(5);
    EXPECT_TRUE(scan_result());
    EXPECT_EQ(host->record().fetches.front(), 5);
    EXPECT_EQ(shown(), std::vector<int>{20});
}

}  // namespace
