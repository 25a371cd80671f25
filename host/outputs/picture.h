// Frames as pictures a user can look at: 8-bit RGB and PNG files.
#pragma once

#include <string>
#include <vector>

#include "host/clips/clip.h"

struct Rgb {
    unsigned char r, g, b;
    bool operator==(const Rgb &) const = default;
};

// BT.601 with the clip reader's scale: y 0..4096 is black to white, cb and cr
// -2048..2048 the full colour difference range (8-bit 16..235 and 16..240);
// each channel rounded to 0..255 and clamped.
Rgb rgb_of(PIXEL_YC p);

// rgb_of of width pixels into 3 bytes each, the same bytes, faster.
void rgb_row(const PIXEL_YC *in, int width, unsigned char *out);

// A PNG file of height rows of width pixels, each row pitch pixels after the
// previous one. Throws OutputError when the file cannot be written.
void write_png(const std::string &path, const PIXEL_YC *image, int width, int height, int pitch);
