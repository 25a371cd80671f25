// PNG encoding of 8-bit pictures.
#pragma once

#include <string>

// The PNG file of height rows of width pixels of channels bytes each (3: RGB,
// 4: RGBA), rows packed; empty when it cannot be encoded.
std::string encode_png(const unsigned char *pixels, int width, int height, int channels);
