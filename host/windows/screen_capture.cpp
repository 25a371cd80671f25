/*
 * Copies rectangles of pixels out of a device context through a temporary 32-bit bitmap, whether
 * that context is the screen's or a window's own. A capture keeps its screen rectangle beside its
 * pixels, which lets the later comparison find where a window falls inside it. That comparison
 * reads the window afresh when called, so it sets the window's present position and content
 * against the earlier picture.
 */
#include "host/windows/screen_capture.h"

#include <algorithm>
#include <string>

#include "host/system/error_text.h"
#include "host/system/errors.h"
#include "host/windows/dib.h"

namespace {

int width(const RECT &r) { return r.right - r.left; }
int height(const RECT &r) { return r.bottom - r.top; }

}  // namespace

std::vector<std::uint32_t> copy_pixels(HDC dc, int x, int y, int w, int h) {
    std::vector<std::uint32_t> pixels(size_t(w) * h);
    BITMAPINFO info = top_down_rgb32(w, h);
    HDC memory = CreateCompatibleDC(dc);
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = false;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        copied = BitBlt(memory, 0, 0, w, h, dc, x, y, SRCCOPY | CAPTUREBLT);
        // GDI may still hold the blit in its batch, and the bitmap's memory is read directly next.
        GdiFlush();
        const auto *copy = static_cast<const std::uint32_t *>(bits);
        // The top byte carries no colour, so it is cleared; otherwise equal colours could compare
        // unequal.
        if (copied)
            std::transform(copy, copy + pixels.size(), pixels.begin(), [](std::uint32_t p) { return p & 0xFFFFFF; });
        // A bitmap cannot be deleted properly while it is selected into a DC.
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    if (!copied) throw HostError("cannot copy pixels off the screen (" + error_text(GetLastError()) + ")");
    return pixels;
}

Capture capture_screen(const RECT &area) {
    HDC screen = GetDC(nullptr);
    Capture capture{area, {}};
    try {
        capture.pixels = copy_pixels(screen, area.left, area.top, width(area), height(area));
    } catch (...) {
        ReleaseDC(nullptr, screen);
        throw;
    }
    ReleaseDC(nullptr, screen);
    return capture;
}

bool capture_shows(const Capture &capture, HWND w) {
    RECT r, on;
    GetWindowRect(w, &r);
    // With no overlap there is nothing to contradict the capture.
    if (!IntersectRect(&on, &r, &capture.area)) return true;
    HDC dc = GetWindowDC(w);
    std::vector<std::uint32_t> drawn;
    try {
        // A window DC counts from the window's top left corner: a window at x = 100 overlapping
        // from x = 150 is read from column 50.
        drawn = copy_pixels(dc, on.left - r.left, on.top - r.top, width(on), height(on));
    } catch (...) {
        ReleaseDC(w, dc);
        throw;
    }
    ReleaseDC(w, dc);
    for (int y = 0; y < height(on); ++y) {
        const auto row = drawn.begin() + size_t(y) * width(on);
        const auto shown = capture.pixels.begin() +
                           size_t(on.top - capture.area.top + y) * width(capture.area) + (on.left - capture.area.left);
        if (!std::equal(row, row + width(on), shown)) return false;
    }
    return true;
}
