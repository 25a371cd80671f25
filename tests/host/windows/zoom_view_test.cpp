// The main window's zoomed views: which part of the frame each shows, and that
// it shows those pixels at their own size or repeated 2 or 4 times.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/windows/main_window.h"
#include "host/outputs/picture.h"
#include "host/windows/dib.h"

namespace {

bool same(const RECT &a, const RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(ZoomView, ShowsAsMuchAsFitsAroundTheCentreInsideTheFrame) {
    struct Case {
        const char *name;
        RECT area;
        int w, h, cx, cy, scale;
        RECT source, target;
    };
    const Case cases[] = {
        {"centred", {0, 0, 400, 300}, 1920, 1080, 960, 540, 1, {760, 390, 1160, 690}, {0, 0, 400, 300}},
        {"near the top left corner", {0, 0, 400, 300}, 1920, 1080, 10, 10, 1, {0, 0, 400, 300}, {0, 0, 400, 300}},
        {"near the bottom right", {0, 0, 400, 300}, 1920, 1080, 1919, 1079, 1, {1520, 780, 1920, 1080},
         {0, 0, 400, 300}},
        {"a frame smaller than the area", {10, 20, 410, 320}, 320, 240, 0, 0, 1, {0, 0, 320, 240},
         {50, 50, 370, 290}},
        {"narrower only", {0, 0, 400, 100}, 320, 240, 160, 200, 1, {0, 140, 320, 240}, {40, 0, 360, 100}},
        {"an empty area", {0, 0, 0, 0}, 320, 240, 160, 120, 1, {160, 120, 160, 120}, {0, 0, 0, 0}},
        // 720x480 in a 640x480 window: 1:1 would show nearly all of it.
        {"2x, centred", {0, 0, 640, 456}, 720, 480, 360, 240, 2, {200, 126, 520, 354}, {0, 0, 640, 456}},
        {"4x, centred", {0, 0, 640, 456}, 720, 480, 360, 240, 4, {280, 183, 440, 297}, {0, 0, 640, 456}},
        {"4x, an area not a multiple of 4", {0, 0, 403, 302}, 720, 480, 0, 479, 4, {0, 405, 100, 480},
         {1, 1, 401, 301}},
        {"4x, a frame smaller than the area", {0, 0, 400, 300}, 64, 48, 10, 10, 4, {0, 0, 64, 48},
         {72, 54, 328, 246}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ZoomGeometry g = zoom_geometry(c.area, c.w, c.h, c.cx, c.cy, c.scale);
        EXPECT_TRUE(same(g.source, c.source)) << g.source.left << " " << g.source.top << " " << g.source.right
                                              << " " << g.source.bottom;
        EXPECT_TRUE(same(g.target, c.target)) << g.target.left << " " << g.target.top << " " << g.target.right
                                              << " " << g.target.bottom;
    }
    // The mouse over the scaled picture picks the frame pixel under it.
    const RECT picture{100, 0, 580, 270};  // 1920x1080 shown at a quarter
    EXPECT_EQ(frame_point(picture, 1920, 1080, {100, 0}).x, 0);
    EXPECT_EQ(frame_point(picture, 1920, 1080, {340, 135}).x, 960);
    EXPECT_EQ(frame_point(picture, 1920, 1080, {340, 135}).y, 540);
    EXPECT_EQ(frame_point(picture, 1920, 1080, {900, 900}).y, 1079);
    // And over a zoomed view, the pixel under it there, inside the part shown.
    const ZoomGeometry g = zoom_geometry({0, 0, 403, 302}, 720, 480, 0, 479, 4);
    EXPECT_EQ(zoomed_frame_point(g, 4, {1, 1}).x, 0);
    EXPECT_EQ(zoomed_frame_point(g, 4, {8, 12}).x, 1);
    EXPECT_EQ(zoomed_frame_point(g, 4, {8, 12}).y, 407);
    EXPECT_EQ(zoomed_frame_point(g, 4, {402, 301}).x, 99);
    EXPECT_EQ(zoomed_frame_point(g, 4, {402, 301}).y, 479);
    // Z steps fit, 1:1, 2x, 4x, fit.
    int scale = 0;
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) seen.push_back(scale = next_zoom(scale));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 0, 1}));
}

// Painted into a bitmap: each pixel of the view is the frame's pixel at the
// same offset from the source corner, divided by the scale, rows one apart
// (stripes stay stripes, 1, 2 or 4 pixels tall).
TEST(ZoomView, PaintsTheFramesPixelsRepeatedByTheScale) {
    const int w = 640, h = 480;
    std::vector<PIXEL_YC> frame(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)  // rows alternate, and every pixel differs from its neighbours
            frame[size_t(y) * w + x] = {short(y % 2 ? 3500 : 500 + (x * 7 + y * 3) % 2000), short((x % 64) * 16 - 512),
                                        short((y % 64) * 16 - 512)};
    FramePicture picture;
    make_picture(picture, frame.data(), w, h, w);

    const int cw = 301, ch = 203 + STATUS_HEIGHT;  // not a multiple of the scales
    const BITMAPINFO info = top_down_rgb32(cw, ch);
    void *bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT client{0, 0, cw, ch};
    for (const int scale : {1, 2, 4}) {
        SCOPED_TRACE(scale);
        paint_zoomed(dc, client, picture, w, h, 400, 101, scale, L"frame 0 of 1");
        GdiFlush();
        const ZoomGeometry g = zoom_geometry(picture_area(client), w, h, 400, 101, scale);
        const auto *px = static_cast<const std::uint32_t *>(bits);
        int wrong = 0, letterbox = 0;
        for (int y = 0; y < ch - STATUS_HEIGHT; ++y)
            for (int x = 0; x < cw; ++x) {
                const std::uint32_t got = px[size_t(y) * cw + size_t(x)] & 0xFFFFFF;
                const POINT at{x, y};
                if (!PtInRect(&g.target, at)) {
                    letterbox += got != 0x282828u;
                    continue;
                }
                const Rgb c = rgb_of(frame[size_t(g.source.top + (y - g.target.top) / scale) * w +
                                           size_t(g.source.left + (x - g.target.left) / scale)]);
                wrong += got != (std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b);
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(letterbox, 0);
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

}  // namespace
