// The main window's 1:1 view: which part of the frame it shows, and that it shows
// those pixels at their own size.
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
        int w, h, cx, cy;
        RECT source, target;
    };
    const Case cases[] = {
        {"centred", {0, 0, 400, 300}, 1920, 1080, 960, 540, {760, 390, 1160, 690}, {0, 0, 400, 300}},
        {"near the top left corner", {0, 0, 400, 300}, 1920, 1080, 10, 10, {0, 0, 400, 300}, {0, 0, 400, 300}},
        {"near the bottom right", {0, 0, 400, 300}, 1920, 1080, 1919, 1079, {1520, 780, 1920, 1080},
         {0, 0, 400, 300}},
        {"a frame smaller than the area", {10, 20, 410, 320}, 320, 240, 0, 0, {0, 0, 320, 240},
         {50, 50, 370, 290}},
        {"narrower only", {0, 0, 400, 100}, 320, 240, 160, 200, {0, 140, 320, 240}, {40, 0, 360, 100}},
        {"an empty area", {0, 0, 0, 0}, 320, 240, 160, 120, {160, 120, 160, 120}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ZoomGeometry g = zoom_geometry(c.area, c.w, c.h, c.cx, c.cy);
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
}

// Painted into a bitmap: each pixel of the view is the frame's pixel at the
// same offset from the source corner, rows one apart (stripes stay stripes).
TEST(ZoomView, PaintsTheFramesPixelsOneToOne) {
    const int w = 640, h = 480;
    std::vector<PIXEL_YC> frame(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)  // rows alternate, and every pixel differs from its neighbours
            frame[size_t(y) * w + x] = {short(y % 2 ? 3500 : 500 + (x * 7 + y * 3) % 2000), short((x % 64) * 16 - 512),
                                        short((y % 64) * 16 - 512)};
    FramePicture picture;
    make_picture(picture, frame.data(), w, h, w);

    const int cw = 300, ch = 200 + STATUS_HEIGHT;
    const BITMAPINFO info = top_down_rgb32(cw, ch);
    void *bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT client{0, 0, cw, ch};
    paint_zoomed(dc, client, picture, w, h, 400, 101, L"frame 0 of 1");
    GdiFlush();
    const ZoomGeometry g = zoom_geometry(picture_area(client), w, h, 400, 101);
    const auto *px = static_cast<const std::uint32_t *>(bits);
    int wrong = 0;
    for (int y = 0; y < g.target.bottom - g.target.top; ++y)
        for (int x = 0; x < g.target.right - g.target.left; ++x) {
            const Rgb c = rgb_of(frame[size_t(g.source.top + y) * w + size_t(g.source.left + x)]);
            const std::uint32_t want = std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
            if ((px[size_t(g.target.top + y) * cw + size_t(g.target.left + x)] & 0xFFFFFF) != want) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

}  // namespace
