#include "host/windows/main_window.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "host/outputs/picture.h"
#include "host/windows/dib.h"
#include "host/system/text.h"

namespace {

void fill(HDC dc, const RECT &r, HBRUSH brush) {
    if (r.right > r.left && r.bottom > r.top) FillRect(dc, &r, brush);
}

}  // namespace

RECT picture_area(const RECT &client) {
    return {client.left, client.top, client.right, std::max(client.top, client.bottom - STATUS_HEIGHT)};
}

RECT status_area(const RECT &client) {
    return {client.left, std::max(client.top, client.bottom - STATUS_HEIGHT), client.right, client.bottom};
}

RECT fit_picture(const RECT &area, int w, int h) {
    const long long aw = std::max(0L, area.right - area.left), ah = std::max(0L, area.bottom - area.top);
    if (w <= 0 || h <= 0 || aw == 0 || ah == 0) return {area.left, area.top, area.left, area.top};
    long long pw = aw, ph = ah;
    if (aw * h <= ah * w) ph = std::max(1LL, aw * h / w);  // as wide as the area
    else pw = std::max(1LL, ah * w / h);                   // as tall as the area
    const LONG left = area.left + LONG((aw - pw) / 2), top = area.top + LONG((ah - ph) / 2);
    return {left, top, left + LONG(pw), top + LONG(ph)};
}

std::wstring status_line(int frame, int frame_count, const std::string &title) {
    std::wstring text = frame_count > 0 ? L"frame " + std::to_wstring(frame) + L" of " +
                                              std::to_wstring(frame_count)
                                        : std::wstring(L"no frames");
    if (!title.empty()) text += L"    " + utf8_to_wide(cp932_to_utf8(title));
    return text;
}

// A Japanese UI font: the plug-in's titles are Japanese text ("縞"). Asking
// for the Shift_JIS character set makes the font mapper pick a face that has
// the glyphs when the named one is not installed. Antialiased whatever the
// desktop's settings, so the line looks the same on every display.
HFONT status_font() {
    static HFONT font = [] {
        LOGFONTW lf{};
        lf.lfHeight = -15;
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = SHIFTJIS_CHARSET;
        lf.lfQuality = ANTIALIASED_QUALITY;
        lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
        lstrcpyW(lf.lfFaceName, L"MS UI Gothic");
        return CreateFontIndirectW(&lf);
    }();
    return font;
}

void draw_message(HDC dc, const RECT &area, const std::string &message) {
    const std::wstring text = utf8_to_wide(message);  // the host's messages are UTF-8
    RECT box = area;
    InflateRect(&box, -8, -8);
    const int saved = SaveDC(dc);
    SelectObject(dc, status_font());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    DrawTextW(dc, text.c_str(), int(text.size()), &box, DT_WORDBREAK | DT_NOPREFIX);
    RestoreDC(dc, saved);
}

void draw_status(HDC dc, const RECT &area, const std::wstring &text) {
    fill(dc, area, GetSysColorBrush(COLOR_BTNFACE));
    RECT line = area;
    line.left += 8;
    line.right -= 8;
    const int saved = SaveDC(dc);
    SelectObject(dc, status_font());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextW(dc, text.c_str(), int(text.size()), &line,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    RestoreDC(dc, saved);
}

// ---- the picture ---------------------------------------------------------------

void make_picture(FramePicture &picture, const PIXEL_YC *image, int w, int h, int pitch) {
    picture.pixels.resize(size_t(std::int64_t(w) * h));
    std::uint32_t *out = picture.pixels.data();
    for (int y = 0; y < h; ++y) {
        const PIXEL_YC *row = image + std::ptrdiff_t(y) * pitch;
        for (int x = 0; x < w; ++x) {
            const Rgb c = rgb_of(row[x]);
            *out++ = std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;  // 32-bit DIB: BGRX
        }
    }
}

void paint_main_window(HDC dc, const RECT &client, const FramePicture &picture, int w, int h,
                       const std::wstring &status) {
    const RECT area = picture_area(client);
    const RECT shown = picture.pixels.empty() ? RECT{area.left, area.top, area.left, area.top}
                                              : fit_picture(area, w, h);
    HBRUSH letterbox = CreateSolidBrush(LETTERBOX_COLOUR);
    fill(dc, {area.left, area.top, area.right, shown.top}, letterbox);
    fill(dc, {area.left, shown.bottom, area.right, area.bottom}, letterbox);
    fill(dc, {area.left, shown.top, shown.left, shown.bottom}, letterbox);
    fill(dc, {shown.right, shown.top, area.right, shown.bottom}, letterbox);
    DeleteObject(letterbox);

    if (!picture.pixels.empty() && RectVisible(dc, &shown)) {  // not when only the status line changed
        const BITMAPINFO info = top_down_rgb32(w, h);
        const int sw = shown.right - shown.left, sh = shown.bottom - shown.top;
        // Averaging where the picture shrinks; plain copies at 1:1 and above.
        SetStretchBltMode(dc, sw < w || sh < h ? HALFTONE : COLORONCOLOR);
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchDIBits(dc, shown.left, shown.top, sw, sh, 0, 0, w, h, picture.pixels.data(), &info,
                      DIB_RGB_COLORS, SRCCOPY);
    } else if (!picture.error.empty()) {
        draw_message(dc, area, picture.error);
    }
    draw_status(dc, status_area(client), status);
}
