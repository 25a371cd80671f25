// The bitmaps the windows draw from and the captures copy into.
#pragma once

#include <windows.h>

// A 32-bit DIB of w x h pixels, top-down (as the clip's rows), 0x00RRGGBB.
inline BITMAPINFO top_down_rgb32(int w, int h) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // negative: top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}
