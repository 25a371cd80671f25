// The stand-in host's main window, as the editor's: the current frame, scaled
// to fit with its aspect kept, above one status line that gives the frame
// number and the plug-in's title. Keys typed in it go to the settings window
// first; keys the plug-in passes back move through the clip. In a session a
// user sees, the Z key steps through views of part of the frame at 1:1, 2x
// and 4x, and back to the whole frame.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/pixel.h"

// Height of the status line at the bottom of the main window's client area.
constexpr int STATUS_HEIGHT = 24;
// Behind the picture where it does not fill its area.
constexpr COLORREF LETTERBOX_COLOUR = RGB(40, 40, 40);

// The client area's two parts: the picture's area above the status line.
RECT picture_area(const RECT &client);
RECT status_area(const RECT &client);

// Where a w x h picture goes in area: as large as fits with its aspect kept,
// centred; 1:1 when area is the picture's size. Empty for an empty picture.
RECT fit_picture(const RECT &area, int w, int h);

// "frame N of M" and the plug-in's title (code page 932), as one line.
std::wstring status_line(int frame, int frame_count, const std::string &title);

// The status line's font: Japanese text, antialiased on every display.
HFONT status_font();

// Draws the status line text into area of dc, over its background.
void draw_status(HDC dc, const RECT &area, const std::wstring &text);

// A message (UTF-8) in white in area of dc, instead of a picture that could not be shown.
void draw_message(HDC dc, const RECT &area, const std::string &message);

// The frame as the main window shows it: 32-bit pixels (0x00RRGGBB, top-down)
// of frame `frame`, or why it could not be read.
struct FramePicture {
    int frame = -1;
    std::vector<std::uint32_t> pixels;
    std::string error;
};

// picture's pixels from a w x h image whose rows lie pitch pixels apart.
void make_picture(FramePicture &picture, const PIXEL_YC *image, int w, int h, int pitch);

// Draws the main window's client area: the picture of a w x h frame scaled to
// fit (or its error), letterboxed, above the status line.
void paint_main_window(HDC dc, const RECT &client, const FramePicture &picture, int w, int h,
                       const std::wstring &status);

// ---- the zoomed views: a part of the frame at its own size or each pixel
// 2 or 4 pixels wide and tall, so that stripes one row apart show on a frame
// the window shows scaled down, and on a small frame too.

// The key that steps from one view to the next in the main window.
constexpr UINT ZOOM_KEY = 'Z';
// The views Z steps through, each pixel of the frame `scale` screen pixels
// wide and tall; 0 is the whole frame, fitted to the window.
constexpr int ZOOM_SCALES[] = {0, 1, 2, 4};
// The scale after `scale`: fit, 1:1, 2x, 4x, fit again.
int next_zoom(int scale);

// The part of a w x h frame shown at `scale` in area: as much as fits in whole
// pixels, centred on (cx, cy) in frame pixels but kept inside the frame; where
// the frame is smaller than that it is all shown. source is in frame pixels,
// target in area's coordinates, `scale` times the size of source.
struct ZoomGeometry {
    RECT source, target;
};
ZoomGeometry zoom_geometry(const RECT &area, int w, int h, int cx, int cy, int scale = 1);

// The frame pixel shown at a point of target (zoom_geometry at `scale`), clamped to source.
POINT zoomed_frame_point(const ZoomGeometry &g, int scale, POINT at);

// The frame pixel shown at a point of the scaled picture (picture is where the
// main window shows the whole frame), clamped to the frame.
POINT frame_point(const RECT &picture, int w, int h, POINT at);

// Draws the picture of a w x h frame at `scale` into the picture area of
// client, around frame pixel (cx, cy) (letterboxed where the frame does not
// fill it), or its error in its place, and the status line with status.
void paint_zoomed(HDC dc, const RECT &client, const FramePicture &picture, int w, int h, int cx, int cy,
                  int scale, const std::wstring &status);

class MainWindow {
public:
    // What the window asks of the session it shows.
    class Owner {
    public:
        // The frame shown, the frames known so far, and the plug-in's title (code page 932).
        virtual int shown_frame() const = 0;
        virtual int known_frames() const = 0;
        virtual std::string shown_title() const = 0;
        // Frame n's pixels into picture (make_picture); throws ClipError when
        // the frame cannot be read.
        virtual void read_picture(int n, FramePicture &picture) = 0;
        // Whether the plug-in is handling a key or wheel message: what reaches
        // the window meanwhile is the plug-in passing it on.
        virtual bool plugin_has_input() const = 0;
        // The plug-in passed a message on to the window.
        virtual void passed_on(UINT message, WPARAM wparam, LPARAM lparam) = 0;
        // Makes frame n current (clamped to the clip) and renders it.
        virtual void go_to(int n) = 0;

    protected:
        ~Owner() = default;
    };

    // A window for frames of w x h. A window nobody sees (on a private desktop)
    // paints nothing when the frame changes (a 1080p frame takes about 0.1 s
    // under Wine) and has no zoomed views. Throws HostError on failure.
    MainWindow(int w, int h, bool seen, Owner &session);
    ~MainWindow();
    MainWindow(const MainWindow &) = delete;
    MainWindow &operator=(const MainWindow &) = delete;

    HWND hwnd() const { return hwnd_; }
    // Where keys typed in the window go first.
    void route_keys_to(HWND settings) { settings_ = settings; }
    // The frame shown (whole) or only the title changed.
    void changed(bool whole);

    // Draws the client area of that size into dc: the frame scaled to fit, or
    // a zoomed view, and the status line.
    void paint(HDC dc, const RECT &client);
    // Where the window shows the whole frame now, in its client coordinates.
    RECT picture_rect() const;

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
    void on_input(UINT message, WPARAM wparam, LPARAM lparam);
    void move_by_key(WPARAM vk);
    void step_zoom();
    void update_picture();

    int w_, h_;
    bool seen_;
    Owner &session_;
    HWND hwnd_ = nullptr;
    HWND settings_ = nullptr;
    FramePicture picture_;      // the frame shown, read once per frame made current
    bool passed_back_ = false;  // the plug-in passed on what the window forwarded
    // The zoomed view: its scale (0: the whole frame), around frame pixel (zoom_x_, zoom_y_).
    int zoom_ = 0;
    int zoom_x_ = 0, zoom_y_ = 0;
};
