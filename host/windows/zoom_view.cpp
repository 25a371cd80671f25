/*
 * Draws one frame unscaled, cropped to the area or centred within it, and maps points of the
 * scaled picture back to frame pixels. Painting goes from the clip through a converted copy of the
 * frame, kept until another frame number is asked for, to the device context. The geometry is
 * worked out again on each paint, so moving the centre or resizing the window needs no new read.
 */
#include "host/windows/zoom_view.h"

#include <algorithm>
#include <new>

#include "host/windows/main_window.h"
#include "host/outputs/picture.h"
#include "host/windows/dib.h"

// The centre gives way to the frame's edges. In an 800 wide area, a 1920 wide frame with cx = 100
// would start at -300 and is held at 0; the furthest start is 1120. A 640 wide frame starts at 0
// and is drawn 80 pixels in from the area's left.
ZoomGeometry zoom_geometry(const RECT &area, int w, int h, int cx, int cy) {
    const int aw = std::max(0L, area.right - area.left), ah = std::max(0L, area.bottom - area.top);
    const int sw = std::min(aw, std::max(w, 0)), sh = std::min(ah, std::max(h, 0));
    const int sx = std::clamp(cx - sw / 2, 0, std::max(w - sw, 0));
    const int sy = std::clamp(cy - sh / 2, 0, std::max(h - sh, 0));
    const int tx = area.left + (aw - sw) / 2, ty = area.top + (ah - sh) / 2;
    return {{sx, sy, sx + sw, sy + sh}, {tx, ty, tx + sw, ty + sh}};
}

POINT frame_point(const RECT &picture, int w, int h, POINT at) {
    // At least 1, so that an empty picture does not divide by zero.
    const long long pw = std::max(1L, picture.right - picture.left), ph = std::max(1L, picture.bottom - picture.top);
    // The product is taken in 64 bits before dividing: 480 pixels into a 960 wide picture of a
    // 1920 wide frame gives 960.
    const long long x = (at.x - picture.left) * static_cast<long long>(w) / pw;
    const long long y = (at.y - picture.top) * static_cast<long long>(h) / ph;
    return {LONG(std::clamp<long long>(x, 0, std::max(w - 1, 0))), LONG(std::clamp<long long>(y, 0, std::max(h - 1, 0)))};
}

void ZoomView::paint(HDC dc, const RECT &client, Clip &clip, int n, const std::wstring &status) {
    const int w = clip.width(), h = clip.height();
    if (frame_ != n) {  // read once per frame shown
        // Set before the read, so a frame that failed is not read again on every repaint; its
        // message stays until n changes.
        frame_ = n;
        pixels_.clear();
        error_.clear();
        // Runs inside a window procedure: no exception may leave it.
        try {
            // An n outside the clip leaves both pixels_ and error_ empty, and only the letterbox
            // and the status line are drawn.
            if (n >= 0 && n < clip.frame_count() && w > 0 && h > 0) {
                std::vector<PIXEL_YC> frame(size_t(w) * size_t(h));
                clip.read_frame(n, frame.data(), w);
                pixels_.resize(frame.size());
                for (size_t i = 0; i < frame.size(); ++i) {
                    const Rgb c = rgb_of(frame[i]);
                    pixels_[i] = std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
                }
            }
        } catch (const ClipError &e) {
            pixels_.clear();
            error_ = e.what();
        } catch (const std::bad_alloc &) {
            pixels_.clear();
            error_ = "frame " + std::to_string(n) + ": no memory to show it";
        }
    }
    const RECT area = picture_area(client);
    HBRUSH letterbox = CreateSolidBrush(LETTERBOX_COLOUR);
    FillRect(dc, &area, letterbox);
    DeleteObject(letterbox);
    if (!pixels_.empty()) {
        const ZoomGeometry g = zoom_geometry(area, w, h, cx_, cy_);
        const BITMAPINFO info = top_down_rgb32(w, h);
        const int sw = g.source.right - g.source.left, sh = g.source.bottom - g.source.top;
        SetStretchBltMode(dc, COLORONCOLOR);
        // The source rectangle's y counts from the DIB's last row, top-down or not.
        StretchDIBits(dc, g.target.left, g.target.top, sw, sh, g.source.left, h - g.source.bottom, sw, sh,
                      pixels_.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    } else if (!error_.empty()) {
        draw_message(dc, area, error_);
    }
    draw_status(dc, status_area(client), status);
}
