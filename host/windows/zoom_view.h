// The gui's 1:1 view: a part of the current frame at its own size, so that
// stripes one row apart show on a frame the main window shows scaled down.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/clips/clip.h"

// The key that toggles the view in the gui's main window.
constexpr UINT ZOOM_KEY = 'Z';

// The part of a w x h frame shown 1:1 in area: as much as fits, centred on
// (cx, cy) in frame pixels but kept inside the frame; where the frame is
// smaller than the area it is all shown. source is in frame pixels, target in
// area's coordinates, both the same size.
struct ZoomGeometry {
    RECT source, target;
};
ZoomGeometry zoom_geometry(const RECT &area, int w, int h, int cx, int cy);

// The frame pixel shown at a point of the scaled picture (picture is where the
// main window shows the whole frame), clamped to the frame.
POINT frame_point(const RECT &picture, int w, int h, POINT at);

class ZoomView {
public:
    bool on() const { return on_; }
    // Turns the view on around (cx, cy), or off.
    void toggle(int cx, int cy) {
        on_ = !on_;
        cx_ = cx;
        cy_ = cy;
    }
    POINT centre() const { return {cx_, cy_}; }

    // Draws frame n of clip 1:1 into the picture area of client (letterboxed
    // where the frame does not fill it) and the status line with status.
    // A frame that cannot be read is a line of text in its place.
    void paint(HDC dc, const RECT &client, Clip &clip, int n, const std::wstring &status);

private:
    bool on_ = false;
    int cx_ = 0, cy_ = 0;
    int frame_ = -1;
    std::vector<std::uint32_t> pixels_;  // frame_ as a 32-bit DIB, BGRX
    std::string error_;
};
