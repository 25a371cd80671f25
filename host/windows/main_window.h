// What the stand-in host's main window shows: the current frame, scaled to
// fit with its aspect kept, above one status line that gives the frame number
// and the plug-in's title.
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
