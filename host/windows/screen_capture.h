// Pixels off the screen, as the display shows them, and what windows drew.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// Pixels of a part of the screen, top-down, 0x00RRGGBB.
struct Capture {
    RECT area{};
    std::vector<std::uint32_t> pixels;
};

// What dc holds at (x, y), w x h, as 0x00RRGGBB: from the screen's DC, the
// screen as the display shows it; from a window's DC, what the window has
// drawn. Throws HostError when the pixels cannot be copied.
std::vector<std::uint32_t> copy_pixels(HDC dc, int x, int y, int w, int h);

// The screen's pixels in area.
Capture capture_screen(const RECT &area);

// Whether the capture shows window w as it has drawn itself, where both are on it.
bool capture_shows(const Capture &capture, HWND w);
