// The comb difference: how much more strongly one of the two weaves of a frame's
// fields with its predecessor's shows interlace stripes than the other.
#pragma once

#include "comb_geometry.h"
#include "plugin/pixel.h"

// cur and prev share one geometry: h rows of w pixels, rows pitch pixels apart.
// Reads rows 1 .. comb_last_row_read(h) and the first 3*w samples of each,
// nothing else (see comb_geometry.h).
// Returns |G - F| >> ((16 - gain) & 31), saturated at 2147483647; 0 when h <= 4.
int comb_difference(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w, int gain);
