#include "host/windows/main_window.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>

#include "host/outputs/picture.h"
#include "host/system/errors.h"
#include "host/system/text.h"
#include "host/windows/dib.h"
#include "host/windows/window_class.h"

namespace {

constexpr char MAIN_CLASS[] = "VelthaneHostMain";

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

// ---- the zoomed views ---------------------------------------------------------------

int next_zoom(int scale) {
    const int *at = std::find(std::begin(ZOOM_SCALES), std::end(ZOOM_SCALES), scale);
    return at + 1 < std::end(ZOOM_SCALES) ? at[1] : ZOOM_SCALES[0];
}

ZoomGeometry zoom_geometry(const RECT &area, int w, int h, int cx, int cy, int scale) {
    scale = std::max(scale, 1);
    const int aw = std::max(0L, area.right - area.left), ah = std::max(0L, area.bottom - area.top);
    const int sw = std::min(aw / scale, std::max(w, 0)), sh = std::min(ah / scale, std::max(h, 0));
    const int sx = std::clamp(cx - sw / 2, 0, std::max(w - sw, 0));
    const int sy = std::clamp(cy - sh / 2, 0, std::max(h - sh, 0));
    const int tw = sw * scale, th = sh * scale;
    const int tx = area.left + (aw - tw) / 2, ty = area.top + (ah - th) / 2;
    return {{sx, sy, sx + sw, sy + sh}, {tx, ty, tx + tw, ty + th}};
}

POINT zoomed_frame_point(const ZoomGeometry &g, int scale, POINT at) {
    scale = std::max(scale, 1);
    const LONG x = g.source.left + (at.x - g.target.left) / scale, y = g.source.top + (at.y - g.target.top) / scale;
    return {std::clamp(x, g.source.left, std::max(g.source.left, g.source.right - 1)),
            std::clamp(y, g.source.top, std::max(g.source.top, g.source.bottom - 1))};
}

POINT frame_point(const RECT &picture, int w, int h, POINT at) {
    const long long pw = std::max(1L, picture.right - picture.left), ph = std::max(1L, picture.bottom - picture.top);
    const long long x = (at.x - picture.left) * static_cast<long long>(w) / pw;
    const long long y = (at.y - picture.top) * static_cast<long long>(h) / ph;
    return {LONG(std::clamp<long long>(x, 0, std::max(w - 1, 0))), LONG(std::clamp<long long>(y, 0, std::max(h - 1, 0)))};
}

void paint_zoomed(HDC dc, const RECT &client, const FramePicture &picture, int w, int h, int cx, int cy,
                  int scale, const std::wstring &status) {
    const RECT area = picture_area(client);
    HBRUSH letterbox = CreateSolidBrush(LETTERBOX_COLOUR);
    FillRect(dc, &area, letterbox);
    DeleteObject(letterbox);
    if (!picture.pixels.empty()) {
        const ZoomGeometry g = zoom_geometry(area, w, h, cx, cy, scale);
        const BITMAPINFO info = top_down_rgb32(w, h);
        const int sw = g.source.right - g.source.left, sh = g.source.bottom - g.source.top;
        // Each pixel repeated `scale` times, never blended with its neighbours.
        SetStretchBltMode(dc, COLORONCOLOR);
        // The source rectangle's y counts from the DIB's last row, top-down or not.
        StretchDIBits(dc, g.target.left, g.target.top, g.target.right - g.target.left,
                      g.target.bottom - g.target.top, g.source.left, h - g.source.bottom, sw, sh,
                      picture.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    } else if (!picture.error.empty()) {
        draw_message(dc, area, picture.error);
    }
    draw_status(dc, status_area(client), status);
}

// ---- the window ------------------------------------------------------------------

MainWindow::MainWindow(int w, int h, bool seen, Owner &session) : w_(w), h_(h), seen_(seen), session_(session) {
    register_window_class(MAIN_CLASS, proc);
    // The window procedure learns its MainWindow from WM_NCCREATE, through lpCreateParams.
    if (!CreateWindowExA(0, MAIN_CLASS, "velthane", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480,
                         nullptr, nullptr, GetModuleHandleA(nullptr), this))
        throw HostError("cannot create the main window");
}

MainWindow::~MainWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
}

LRESULT CALLBACK MainWindow::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto *window = static_cast<MainWindow *>(reinterpret_cast<CREATESTRUCTA *>(lparam)->lpCreateParams);
        window->hwnd_ = hwnd;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto *window = reinterpret_cast<MainWindow *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!window) return DefWindowProcA(hwnd, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        window->hwnd_ = nullptr;
        return DefWindowProcA(hwnd, message, wparam, lparam);
    }
    return window->on_message(message, wparam, lparam);
}

LRESULT MainWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_KEYDOWN:
        // The view's own key, typed here or passed on by the plug-in.
        if (seen_ && wparam == ZOOM_KEY) {
            step_zoom();
            return 0;
        }
        [[fallthrough]];
    case WM_KEYUP:
    case WM_MOUSEWHEEL:
        on_input(message, wparam, lparam);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        RECT client;
        GetClientRect(hwnd_, &client);
        paint(dc, client);
        EndPaint(hwnd_, &ps);
        return 0;
    }
    case WM_ERASEBKGND:  // WM_PAINT covers every pixel
        return 1;
    case WM_SIZE:
        changed(true);
        return 0;
    case WM_CLOSE:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd_, message, wparam, lparam);
}

// Keys and the wheel reach the window when the plug-in passes them on, or
// when the user types in it. Typed ones go to the visible settings window
// first, as if typed there, so Down and Up scan and step back from either
// window and any other key ends a running scan. Keys then move through the
// clip as an editor's timeline would: once, whether the plug-in passed them
// back or, with its send-events check box off, kept them.
void MainWindow::on_input(UINT message, WPARAM wparam, LPARAM lparam) {
    if (session_.plugin_has_input()) {
        session_.passed_on(message, wparam, lparam);
        passed_back_ = true;
        if (message == WM_KEYDOWN) move_by_key(wparam);
        return;
    }
    bool passed_back = false;
    if (settings_ && IsWindowVisible(settings_)) {
        const bool outer = passed_back_;
        passed_back_ = false;
        SendMessageA(settings_, message, wparam, lparam);
        passed_back = passed_back_;
        passed_back_ = outer;
    }
    if (!passed_back && message == WM_KEYDOWN) move_by_key(wparam);
}

void MainWindow::move_by_key(WPARAM vk) {
    switch (vk) {
    case VK_LEFT: session_.go_to(session_.shown_frame() - 1); break;
    case VK_RIGHT: session_.go_to(session_.shown_frame() + 1); break;
    case VK_HOME: session_.go_to(0); break;
    case VK_END: session_.go_to(session_.known_frames() - 1); break;
    }
}

// The next view, around the frame pixel under the mouse when the mouse is
// over the picture shown; else around the frame's centre from the whole
// frame, around the same pixel from a zoomed view.
void MainWindow::step_zoom() {
    POINT mouse;
    GetCursorPos(&mouse);
    ScreenToClient(hwnd_, &mouse);
    POINT at{w_ / 2, h_ / 2};
    if (zoom_ == 0) {
        const RECT picture = picture_rect();
        if (PtInRect(&picture, mouse)) at = frame_point(picture, w_, h_, mouse);
    } else {
        RECT client{};
        GetClientRect(hwnd_, &client);
        const ZoomGeometry g = zoom_geometry(picture_area(client), w_, h_, zoom_x_, zoom_y_, zoom_);
        at = PtInRect(&g.target, mouse) ? zoomed_frame_point(g, zoom_, mouse) : POINT{zoom_x_, zoom_y_};
    }
    zoom_ = next_zoom(zoom_);
    zoom_x_ = at.x;
    zoom_y_ = at.y;
    InvalidateRect(hwnd_, nullptr, FALSE);
}

void MainWindow::changed(bool whole) {
    if (!hwnd_ || !seen_) return;
    RECT client;
    GetClientRect(hwnd_, &client);
    const RECT status = status_area(client);
    InvalidateRect(hwnd_, whole ? nullptr : &status, FALSE);
}

RECT MainWindow::picture_rect() const {
    RECT client{};
    GetClientRect(hwnd_, &client);
    return fit_picture(picture_area(client), w_, h_);
}

// The current frame as the window shows it, read once per frame made current
// (a scan repaints the title many times on one frame).
void MainWindow::update_picture() {
    const int n = session_.shown_frame();
    if (picture_.frame == n) return;
    picture_.frame = n;
    picture_.pixels.clear();
    picture_.error.clear();
    if (session_.known_frames() == 0 || w_ <= 0 || h_ <= 0) return;
    // Runs inside the window procedure: no exception may leave it.
    try {
        session_.read_picture(n, picture_);
    } catch (const ClipError &e) {
        picture_.pixels.clear();
        picture_.error = e.what();
    } catch (const std::bad_alloc &) {
        picture_.pixels.clear();
        picture_.error = "frame " + std::to_string(n) + ": no memory to show it";
    }
}

void MainWindow::paint(HDC dc, const RECT &client) {
    update_picture();
    std::wstring status = status_line(session_.shown_frame(), session_.known_frames(), session_.shown_title());
    if (zoom_ > 0) {
        const auto name = [](int scale) {
            return scale == 0 ? std::wstring(L"fit") : scale == 1 ? std::wstring(L"1:1") : std::to_wstring(scale) + L"x";
        };
        status += L"    " + name(zoom_) + L" around " + std::to_wstring(zoom_x_) + L"," + std::to_wstring(zoom_y_) +
                  L" (Z: " + name(next_zoom(zoom_)) + L")";
        paint_zoomed(dc, client, picture_, w_, h_, zoom_x_, zoom_y_, zoom_, status);
    } else {
        paint_main_window(dc, client, picture_, w_, h_, status);
    }
}
