// The host's sample type, kept free of <windows.h> so that the metric and the
// clip reader also build for the native (Linux) test and benchmark build.
#pragma once

struct PIXEL_YC {
    short y;   // luma, nominally 0..4096
    short cb;  // chroma, nominally -2048..2048
    short cr;
};

static_assert(sizeof(PIXEL_YC) == 6, "PIXEL_YC is three packed 16-bit samples");
