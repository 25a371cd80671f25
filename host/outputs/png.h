// PNG encoding of 8-bit pictures.
#pragma once

#include <functional>
#include <string>

// The PNG file of height rows of width pixels of channels bytes each (3: RGB,
// 4: RGBA), rows packed; empty when it cannot be encoded.
std::string encode_png(const unsigned char *pixels, int width, int height, int channels);

// The same, the picture made a row at a time as it is encoded, y = 0 ..
// height - 1 in order: row(y, scratch) gives row y's width * channels bytes,
// made in scratch (room for as many) or found elsewhere.
std::string encode_png_rows(int width, int height, int channels,
                            const std::function<const unsigned char *(int y, unsigned char *scratch)> &row);
