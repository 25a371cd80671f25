// The settings window's controls: the plug-in's three buttons, and what each
// message to the window does, through real clicks and key messages.
#include "tests/common/navigation.h"

namespace {

// Ten frames, the only value above the default threshold at frame 6; every
// case starts at frame 3 with an empty history, so a scan ends at 6 and a
// step back goes to 0.
class Controls : public NavigationTest {
protected:
    void SetUp() override { fresh(); }
    // A new session, for each case of a table.
    void fresh() {
        open(valued_clip(10, {{6, 2}}));
        start_at(3);
    }
    HWND button(int id) const { return GetDlgItem(host->settings_window(), id); }
};

TEST_F(Controls, ThreeButtonsCreatedOnFilterInit) {
    struct Expected {
        const char *caption;
        int id;
        int left;
    };
    const Expected buttons[] = {{"next", ID_NEXT, 10}, {"prev", ID_PREV, 80}, {"stop", ID_STOP, 150}};
    const HWND settings = host->settings_window();
    // Created after the host's own controls, in this order: the last three
    // children in z-order.
    std::vector<HWND> children;
    for (HWND c = GetWindow(settings, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
    ASSERT_GE(children.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const Expected &b = buttons[i];
        SCOPED_TRACE(b.caption);
        HWND w = children[children.size() - 3 + i];
        EXPECT_EQ(GetDlgCtrlID(w), b.id);
        char text[64];
        GetClassNameA(w, text, sizeof text);
        EXPECT_STRCASEEQ(text, "BUTTON");
        GetWindowTextA(w, text, sizeof text);
        EXPECT_STREQ(text, b.caption);
        EXPECT_EQ(GetWindowLongA(w, GWL_STYLE), 0x50000001);
        EXPECT_EQ(GetWindowLongA(w, GWL_EXSTYLE), 0);
        EXPECT_EQ(GetParent(w), settings);
        EXPECT_EQ(HMODULE(GetWindowLongPtrA(w, GWLP_HINSTANCE)), host->module());
        RECT r;
        GetWindowRect(w, &r);
        MapWindowPoints(HWND_DESKTOP, settings, reinterpret_cast<POINT *>(&r), 2);
        EXPECT_EQ(r.left, b.left);
        EXPECT_EQ(r.top, 86);
        EXPECT_EQ(r.right - r.left, 60);
        EXPECT_EQ(r.bottom - r.top, 20);
    }
}

// Every click on a button, with the filter on or off, leaves the keyboard
// focus with the settings window rather than the button.
TEST_F(Controls, ButtonsGiveTheFocusBackToTheSettingsWindow) {
    for (int id : {ID_NEXT, ID_PREV, ID_STOP})
        for (bool active : {true, false}) {
            SCOPED_TRACE(std::to_string(id) + (active ? " on" : " off"));
            host->set_filter_active(active);
            HWND focus_in_scan = nullptr;
            at_fetch(*host, 4, [&] { focus_in_scan = GetFocus(); });  // before the scan's own stop
            host->click(id);
            EXPECT_EQ(GetFocus(), host->settings_window());
            if (id == ID_NEXT && active) EXPECT_EQ(focus_in_scan, host->settings_window());
            host->hooks.on_fetch = nullptr;
        }
    // Ignored commands leave the focus where it is.
    SetFocus(button(ID_NEXT));
    SendMessageA(host->settings_window(), WM_COMMAND, MAKEWPARAM(ID_NEXT, BN_DOUBLECLICKED),
                 LPARAM(button(ID_NEXT)));
    EXPECT_EQ(GetFocus(), button(ID_NEXT));
}

// WM_COMMAND: clicks on the buttons, commands with a notification code, and
// identifiers that are not the plug-in's.
TEST_F(Controls, Commands) {
    struct Case {
        const char *name;
        int id;
        WORD code;  // BN_CLICKED: a real click
        bool active;
        int result;
        int frame;  // after the filter is (back) on
        std::vector<int> shown;
    };
    const Case cases[] = {
        {"next", ID_NEXT, BN_CLICKED, true, 1, 6, {6}},
        {"next, filter off", ID_NEXT, BN_CLICKED, false, 0, 3, {}},
        {"prev", ID_PREV, BN_CLICKED, true, 1, 0, {0}},
        {"prev, filter off", ID_PREV, BN_CLICKED, false, 0, 3, {}},
        {"stop", ID_STOP, BN_CLICKED, true, 1, 3, {}},
        {"stop, filter off", ID_STOP, BN_CLICKED, false, 0, 3, {}},
        {"next, double-clicked", ID_NEXT, BN_DOUBLECLICKED, true, 0, 3, {}},
        {"prev, highlighted", ID_PREV, BN_HILITE, true, 0, 3, {}},
        {"an identifier below", ID_NEXT - 1, BN_CLICKED, true, 0, 3, {}},
        {"an identifier above", ID_STOP + 1, BN_CLICKED, true, 0, 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        host->set_filter_active(c.active);
        clear();
        if (c.code == BN_CLICKED && button(c.id))
            host->click(c.id);
        else
            SendMessageA(host->settings_window(), WM_COMMAND, MAKEWPARAM(c.id, c.code),
                         LPARAM(button(c.id)));
        EXPECT_EQ(window_result(*host, WM_COMMAND, MAKEWPARAM(c.id, c.code)), c.result);
        host->set_filter_active(true);  // a scan requested with the filter off would run now
        EXPECT_EQ(host->current_frame(), c.frame);
        EXPECT_EQ(shown(), c.shown);
    }
}

// Keys and the wheel outside a scan: what the plug-in uses, and what it passes
// on, unchanged, to the main window, where Left/Right move one frame and
// Home/End go to the ends.
TEST_F(Controls, KeysAndWheel) {
    constexpr WPARAM WHEEL = MAKEWPARAM(0, WHEEL_DELTA);
    struct Case {
        UINT message;
        WPARAM wparam;
        bool active;
        bool send_events;
        int result;
        bool passed;
        int frame;
    };
    const Case cases[] = {
        {WM_KEYDOWN, VK_DOWN, true, true, 1, false, 6},   // a scan
        {WM_KEYDOWN, VK_UP, true, true, 1, false, 0},     // a step back
        {WM_KEYDOWN, VK_RIGHT, true, true, 0, true, 4},
        {WM_KEYDOWN, VK_LEFT, true, true, 0, true, 2},
        {WM_KEYDOWN, VK_HOME, true, true, 0, true, 0},
        {WM_KEYDOWN, VK_END, true, true, 0, true, 9},
        {WM_KEYDOWN, VK_RIGHT, true, false, 0, false, 3},
        {WM_KEYDOWN, VK_DOWN, false, true, 0, true, 3},   // as a release: no scan
        {WM_KEYDOWN, VK_UP, false, true, 0, true, 3},     // no step back
        {WM_KEYDOWN, VK_RIGHT, false, true, 0, true, 4},
        {WM_KEYDOWN, VK_DOWN, false, false, 0, false, 3},
        {WM_KEYUP, VK_DOWN, true, true, 0, false, 3},
        {WM_KEYUP, VK_DOWN, false, true, 0, true, 3},
        {WM_KEYUP, VK_UP, true, true, 0, true, 3},
        {WM_KEYUP, VK_RIGHT, true, false, 0, false, 3},
        {WM_MOUSEWHEEL, WHEEL, true, true, 0, true, 3},
        {WM_MOUSEWHEEL, WHEEL, false, true, 0, true, 3},
        {WM_MOUSEWHEEL, WHEEL, true, false, 0, false, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.message) + " " + std::to_string(c.wparam) +
                     (c.active ? " on" : " off") + (c.send_events ? "" : ", events off"));
        fresh();
        host->set_check(0, c.send_events);
        host->set_filter_active(c.active);
        clear();
        const LPARAM lparam = c.message == WM_KEYUP ? LPARAM(0xC0000001u) : 1;
        SendMessageA(host->settings_window(), c.message, c.wparam, lparam);
        EXPECT_EQ(window_result(*host, c.message, c.wparam), c.result);
        if (c.passed) {
            ASSERT_EQ(host->record().passed.size(), 1u);
            const PassedMessage &p = host->record().passed[0];
            EXPECT_EQ(p.message, c.message);
            EXPECT_EQ(p.wparam, c.wparam);
            EXPECT_EQ(p.lparam, lparam);
        } else {
            EXPECT_TRUE(host->record().passed.empty());
        }
        host->set_filter_active(true);
        EXPECT_EQ(host->current_frame(), c.frame);
    }
}

// Requests repeated during a scan: the Down key held (its repeats and then its
// release) and "next" clicked. Each returns 0 and goes nowhere; the scan runs on.
TEST_F(Controls, RepeatedRequestsDuringAScan) {
    at_fetch(*host, 4, [&] {
        post_key(*host, WM_KEYDOWN, VK_DOWN, 0x40000001);
        post_key(*host, WM_KEYDOWN, VK_DOWN, 0x40000001);
        post_key(*host, WM_KEYUP, VK_DOWN, LPARAM(0xC0000001u));
        post_click(*host, ID_NEXT);
    });
    host->press_key(VK_DOWN);
    EXPECT_EQ(window_results(*host, WM_KEYDOWN, VK_DOWN), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(window_results(*host, WM_KEYUP, VK_DOWN), std::vector<int>{0});
    EXPECT_EQ(window_results(*host, WM_COMMAND, ID_NEXT), std::vector<int>{0});
    EXPECT_TRUE(host->record().passed.empty());
    EXPECT_EQ(shown(), std::vector<int>{6});
}

// A request left pending (its scan found an image missing) while the filter is
// switched off: what withdraws it before the filter is switched on again.
TEST_F(Controls, PendingRequestWithTheFilterOff) {
    struct Case {
        const char *name;
        void (*act)(Host &);
        bool withdrawn;
    };
    const Case cases[] = {
        {"prev", [](Host &h) { h.click(ID_PREV); }, false},
        {"next", [](Host &h) { h.click(ID_NEXT); }, false},
        {"stop", [](Host &h) { h.click(ID_STOP); }, true},
        {"Up key, passed on", [](Host &h) { h.press_key(VK_UP); }, true},
        {"Down released, passed on", [](Host &h) { h.release_key(VK_DOWN); }, true},
        {"Down released, events off",
         [](Host &h) {
             h.set_check(0, false);
             h.release_key(VK_DOWN);
         },
         true},
        {"deactivated", [](Host &h) { SendMessageA(h.settings_window(), WM_ACTIVATE, WA_INACTIVE, 0); },
         true},
        {"activated", [](Host &h) { SendMessageA(h.settings_window(), WM_ACTIVATE, WA_ACTIVE, 0); },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        host->hooks.missing = {5};
        host->press_key(VK_DOWN);
        ASSERT_FALSE(scan_result());
        host->hooks.missing.clear();
        host->set_filter_active(false);
        clear();
        c.act(*host);
        EXPECT_TRUE(shown().empty());
        host->set_filter_active(true);
        EXPECT_EQ(host->current_frame(), c.withdrawn ? 3 : 6);
    }
}

}  // namespace
