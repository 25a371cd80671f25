// The host's main window: keys typed in it, and what it paints (the frame
// scaled to fit and the status line), drawn into memory so no display is needed.
#include <windows.h>

#include "host/windows/main_window.h"
#include "host/outputs/picture.h"
#include "host/windows/dib.h"
#include "tests/common/navigation.h"

namespace {

// Values 2 at 3, 1 at 4, 3 at 7 (defaults: a scan from 0 stops at 3, then 7).
class MainWindowKeys : public NavigationTest {
protected:
    void SetUp() override {
        open(valued_clip(12, {{3, 2}, {4, 1}, {7, 3}}));
        start_at(0);
    }
    // A key pressed while the main window has the focus.
    void type(UINT vk) {
        SendMessageA(host->main_window(), WM_KEYDOWN, vk, 1);
        SendMessageA(host->main_window(), WM_KEYUP, vk, LPARAM(0xC0000001u));
    }
    int plugin_calls(UINT message) const {
        int n = 0;
        for (const WindowCall &c : host->record().window_calls) n += c.message == message;
        return n;
    }
};

// Down and Up typed in the main window scan and step back as in the settings
// window; the plug-in uses them, and passes back only the release of Up.
TEST_F(MainWindowKeys, DownAndUpScanAndStepBack) {
    type(VK_DOWN);
    EXPECT_EQ(host->current_frame(), 3);
    EXPECT_EQ(host->title(), final_title(2));
    type(VK_DOWN);
    EXPECT_EQ(host->current_frame(), 7);
    EXPECT_TRUE(host->record().passed.empty());
    type(VK_UP);
    EXPECT_EQ(host->current_frame(), 3);
    ASSERT_EQ(host->record().passed.size(), 1u);
    EXPECT_EQ(host->record().passed[0].message, UINT(WM_KEYUP));
    EXPECT_EQ(host->record().passed[0].wparam, WPARAM(VK_UP));
}

// Each arrow moves one frame whether the plug-in passes the key back (send
// events on) or keeps it (off); never twice, never not at all.
TEST_F(MainWindowKeys, ArrowsMoveOneFrameWithSendEventsOnOrOff) {
    for (bool send_events : {true, false}) {
        SCOPED_TRACE(send_events ? "send events on" : "send events off");
        host->set_check(0, send_events);
        start_at(5);
        type(VK_RIGHT);
        EXPECT_EQ(host->current_frame(), 6);
        type(VK_LEFT);
        type(VK_LEFT);
        EXPECT_EQ(host->current_frame(), 4);
        type(VK_END);
        EXPECT_EQ(host->current_frame(), 11);
        type(VK_HOME);
        EXPECT_EQ(host->current_frame(), 0);
        EXPECT_EQ(plugin_calls(WM_KEYDOWN), 5) << "each key reached the plug-in once";
        // Key down and key up of each, when passed back.
        EXPECT_EQ(host->record().passed.size(), send_events ? 10u : 0u);
    }
}

// With the filter switched off the plug-in passes Down straight back: no scan,
// and the key does not go round between the two windows.
TEST_F(MainWindowKeys, DownWithTheFilterOffComesBackOnce) {
    host->set_filter_active(false);
    clear();
    type(VK_DOWN);
    EXPECT_EQ(host->current_frame(), 0);
    EXPECT_EQ(plugin_calls(WM_KEYDOWN), 1);
    ASSERT_EQ(host->record().passed.size(), 2u);
    EXPECT_EQ(host->record().passed[0].message, UINT(WM_KEYDOWN));
    EXPECT_EQ(host->record().passed[0].wparam, WPARAM(VK_DOWN));
}

// A key typed in the main window during a scan reaches the plug-in and ends
// the scan where it is, as it would in the settings window.
TEST_F(MainWindowKeys, AKeyTypedDuringAScanEndsIt) {
    open(valued_clip(40, {{30, 2}}));
    start_at(0);
    at_fetch(*host, 12, [&] { PostMessageA(host->main_window(), WM_KEYDOWN, VK_SHIFT, 1); });
    host->press_key(VK_DOWN);
    EXPECT_EQ(host->current_frame(), 12);
}

// A hidden settings window gets nothing: the main window moves by itself.
TEST_F(MainWindowKeys, HiddenSettingsWindowIsLeftOut) {
    SendMessageA(host->settings_window(), WM_CLOSE, 0, 0);
    ASSERT_FALSE(IsWindowVisible(host->settings_window()));
    clear();
    type(VK_RIGHT);
    type(VK_DOWN);
    EXPECT_EQ(host->current_frame(), 1);
    EXPECT_EQ(plugin_calls(WM_KEYDOWN), 0);
}

// ---- painting -------------------------------------------------------------------

TEST(FitPicture, LargestCentredWithTheAspectKept) {
    struct Case {
        RECT area;
        int w, h;
        RECT fitted;
    };
    const Case cases[] = {
        {{0, 0, 320, 240}, 320, 240, {0, 0, 320, 240}},      // 1:1
        {{10, 20, 330, 260}, 320, 240, {10, 20, 330, 260}},  // 1:1 where the area is
        {{0, 0, 400, 240}, 320, 240, {40, 0, 360, 240}},     // wider: bars left and right
        {{0, 0, 160, 240}, 320, 240, {0, 60, 160, 180}},     // taller: bars above and below
        {{0, 0, 640, 480}, 320, 240, {0, 0, 640, 480}},      // twice the size
        {{0, 0, 100, 100}, 1000, 1, {0, 49, 100, 50}},       // never thinner than a pixel
        {{0, 0, 0, 240}, 320, 240, {0, 0, 0, 0}},            // no room
        {{5, 5, 100, 100}, 0, 240, {5, 5, 5, 5}},            // no picture
    };
    for (const Case &c : cases) {
        const RECT r = fit_picture(c.area, c.w, c.h);
        EXPECT_TRUE(EqualRect(&r, &c.fitted)) << c.w << "x" << c.h << " in " << c.area.right - c.area.left
                                              << "x" << c.area.bottom - c.area.top << ": " << r.left
                                              << "," << r.top << " to " << r.right << "," << r.bottom;
    }
}

// A 32-bit top-down DIB to paint into, read back as 0x00RRGGBB.
class Canvas {
public:
    Canvas(int w, int h) : w_(w), h_(h), dc_(CreateCompatibleDC(nullptr)) {
        const BITMAPINFO info = top_down_rgb32(w, h);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
    }
    ~Canvas() {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    HDC dc() const { return dc_; }
    RECT rect() const { return {0, 0, w_, h_}; }
    std::uint32_t at(int x, int y) const {
        GdiFlush();
        return static_cast<const std::uint32_t *>(bits_)[size_t(y) * w_ + x] & 0xFFFFFF;
    }

private:
    int w_, h_;
    HDC dc_;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    void *bits_ = nullptr;
};

std::uint32_t rgb_word(PIXEL_YC p) {
    const Rgb c = rgb_of(p);
    return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
}

// How many of the w x h pixels at (x0, y0) differ from frame n of clip.
int differences(const Canvas &canvas, int x0, int y0, Clip &clip, int n) {
    std::vector<PIXEL_YC> frame(size_t(clip.width()) * clip.height());
    clip.read_frame(n, frame.data(), clip.width());
    int wrong = 0;
    for (int y = 0; y < clip.height(); ++y)
        for (int x = 0; x < clip.width(); ++x)
            wrong += canvas.at(x0 + x, y0 + y) != rgb_word(frame[size_t(y) * clip.width() + x]);
    return wrong;
}

// The status line as the main window draws it for text, w x h.
bool status_shows(const Canvas &canvas, int top, int w, const std::wstring &text) {
    Canvas want(w, STATUS_HEIGHT);
    draw_status(want.dc(), want.rect(), text);
    for (int y = 0; y < STATUS_HEIGHT; ++y)
        for (int x = 0; x < w; ++x)
            if (canvas.at(x, top + y) != want.at(x, y)) return false;
    return true;
}

// The frame made current, by the editor's set_frame at the end of a scan too,
// at 1:1 in a client area of its size, over the status line with its number
// and the title the plug-in gave it.
TEST(MainWindowPaint, ShowsTheCurrentFrameItsNumberAndTheTitle) {
    Host host(make_sample_clip());
    auto sample = make_sample_clip();
    Canvas canvas(320, 240 + STATUS_HEIGHT);
    host.show_frame(0);
    host.main_view().paint(canvas.dc(), canvas.rect());
    EXPECT_EQ(differences(canvas, 0, 0, *sample, 0), 0);
    EXPECT_TRUE(status_shows(canvas, 240, 320, L"frame 0 of 60    Quillmere"));

    host.press_key(VK_DOWN);  // to frame 2, the first combed one
    ASSERT_EQ(host.current_frame(), 2);
    host.main_view().paint(canvas.dc(), canvas.rect());
    EXPECT_EQ(differences(canvas, 0, 0, *sample, 2), 0);
    EXPECT_TRUE(status_shows(canvas, 240, 320, L"frame 2 of 60    Quillmere \u7E1E:73"));
}

// In a wider area the frame is centred at 1:1 between letterbox bars.
TEST(MainWindowPaint, LetterboxesAWiderArea) {
    Host host(make_sample_clip());
    auto sample = make_sample_clip();
    Canvas canvas(400, 240 + STATUS_HEIGHT);
    host.show_frame(7);
    host.main_view().paint(canvas.dc(), canvas.rect());
    EXPECT_EQ(differences(canvas, 40, 0, *sample, 7), 0);
    for (int y : {0, 120, 239})
        for (int x : {0, 39, 360, 399}) EXPECT_EQ(canvas.at(x, y), 0x282828u) << x << "," << y;
}

// Z in a window a user sees steps from the whole frame to 1:1, 2x, 4x and
// back, and goes no further; in a session nobody sees it is a key like any
// other, for the plug-in.
TEST(MainWindowPaint, ZStepsThroughTheZoomedViewsWhereTheWindowIsSeen) {
    const int w = 640, h = 480;
    std::vector<PIXEL_YC> frame(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) frame[size_t(y) * w + x] = {short(y % 2 ? 3500 : 500 + (x * 7) % 2000), 0, 0};
    for (const bool seen : {true, false}) {
        SCOPED_TRACE(seen ? "seen" : "on a desktop of its own");
        HostOptions options;
        options.own_desktop = !seen;
        Host host(make_memory_clip("zoom", w, h, {frame}), options);
        host.show_frame(0);
        // The mouse away from the picture: the view is around the frame's centre.
        SetWindowPos(host.main_window(), nullptr, 200, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        SetCursorPos(0, 0);
        const int keys_before = int(host.record().window_calls.size());
        SendMessageA(host.main_window(), WM_KEYDOWN, 'Z', 1);
        int z_calls = 0;
        for (size_t i = size_t(keys_before); i < host.record().window_calls.size(); ++i)
            z_calls += host.record().window_calls[i].message == WM_KEYDOWN;
        EXPECT_EQ(z_calls, seen ? 0 : 1);
        // 320 wide: the frame shown at half its size, or zoomed around its centre.
        Canvas canvas(320, 240 + STATUS_HEIGHT);
        const struct {
            int scale;
            const wchar_t *status;
        } steps[] = {{1, L"    1:1 around 320,240 (Z: 2x)"},
                     {2, L"    2x around 320,240 (Z: 4x)"},
                     {4, L"    4x around 320,240 (Z: fit)"}};
        for (const auto &step : steps) {
            SCOPED_TRACE(step.scale);
            host.main_view().paint(canvas.dc(), canvas.rect());
            const ZoomGeometry g = zoom_geometry({0, 0, 320, 240}, w, h, w / 2, h / 2, step.scale);
            int wrong = 0;
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 320; ++x)
                    wrong += canvas.at(x, y) != rgb_word(frame[size_t(g.source.top + y / step.scale) * w +
                                                               size_t(g.source.left + x / step.scale)]);
            EXPECT_EQ(wrong == 0, seen);
            EXPECT_EQ(status_shows(canvas, 240, 320, std::wstring(L"frame 0 of 1    Quillmere") + step.status), seen);
            SendMessageA(host.main_window(), WM_KEYDOWN, 'Z', 1);
        }
        host.main_view().paint(canvas.dc(), canvas.rect());
        EXPECT_TRUE(status_shows(canvas, 240, 320, L"frame 0 of 1    Quillmere"));
    }
}

// A frame the clip cannot read: the window says so instead of the picture,
// and nothing is thrown out of the window procedure.
class BrokenClip : public Clip {
public:
    BrokenClip() : Clip("broken", 16, 8, 3) {}
    void read_frame(int n, PIXEL_YC *dst, int pitch) override {
        if (n == 1) throw ClipError("broken: frame 1 is damaged");
        for (int y = 0; y < height(); ++y) std::fill_n(dst + size_t(y) * pitch, width(), PIXEL_YC{2048, 0, 0});
    }
};

TEST(MainWindowPaint, UnreadableFrameLeavesTheLetterbox) {
    Host host(std::make_unique<BrokenClip>());
    Canvas canvas(320, 160 + STATUS_HEIGHT);
    host.show_frame(1);
    EXPECT_NO_THROW(host.main_view().paint(canvas.dc(), canvas.rect()));
    EXPECT_EQ(canvas.at(0, 0), 0x282828u);
    EXPECT_EQ(canvas.at(160, 0), 0x282828u);
    host.show_frame(2);
    host.main_view().paint(canvas.dc(), canvas.rect());
    EXPECT_EQ(canvas.at(160, 80), rgb_word({2048, 0, 0}));
    // The window's own paint, through WM_PAINT.
    EXPECT_TRUE(InvalidateRect(host.main_window(), nullptr, FALSE));
    EXPECT_TRUE(UpdateWindow(host.main_window()));
}

}  // namespace
