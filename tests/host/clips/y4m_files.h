// YUV4MPEG2 clips the reader's tests write themselves, and what they expect
// of them: shared by the native reader tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/clips/clip.h"
#include "tests/common/allocation_watch.h"
#include "tests/common/temp_dir.h"

namespace fs = std::filesystem;

inline namespace y4m_files {

struct Layout {
    std::string tag;   // the C tag, "" for none
    int div_x, div_y;  // chroma subsampling; 0 for no chroma planes
    int bytes;         // per sample
};

inline int chroma_size(int n, int div) { return div == 0 ? 0 : (n + div - 1) / div; }

inline void put(std::string &out, unsigned v, int bytes) {
    out += char(v & 0xff);
    if (bytes == 2) out += char(v >> 8);
}

// One frame's planes: Y from luma(x, y), Cb and Cr from chroma(plane, cx, cy).
template <class Luma, class Chroma>
std::string planes(const Layout &l, int w, int h, Luma luma, Chroma chroma) {
    std::string out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put(out, luma(x, y), l.bytes);
    for (int plane = 0; plane < 2; ++plane)
        for (int y = 0; y < chroma_size(h, l.div_y); ++y)
            for (int x = 0; x < chroma_size(w, l.div_x); ++x)
                put(out, chroma(plane, x, y), l.bytes);
    return out;
}

inline std::string solid(const Layout &l, int w, int h, unsigned Y, unsigned Cb, unsigned Cr) {
    return planes(
        l, w, h, [&](int, int) { return Y; },
        [&](int plane, int, int) { return plane == 0 ? Cb : Cr; });
}

inline std::string y4m(const std::string &params, const std::vector<std::string> &frames,
                       const std::string &frame_params = "") {
    std::string out = "YUV4MPEG2 " + params + "\n";
    for (const std::string &f : frames) out += "FRAME" + frame_params + "\n" + f;
    return out;
}

inline std::vector<PIXEL_YC> read(Clip &clip, int n) {
    std::vector<PIXEL_YC> frame(std::size_t(clip.width()) * clip.height());
    clip.read_frame(n, frame.data(), clip.width());
    return frame;
}

// The conversion, written independently of the reader's integer code.
inline short expect_y(long v, int bits) {
    const double s = std::ldexp(1.0, bits - 8);
    return short(std::lround((v - 16 * s) * 4096 / (219 * s)));
}
inline short expect_c(long v, int bits) {
    const double s = std::ldexp(1.0, bits - 8);
    return short(std::lround((v - 128 * s) * 4096 / (224 * s)));
}

inline bool same(const PIXEL_YC &a, const PIXEL_YC &b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

#define EXPECT_PIXEL(p, Y, CB, CR) \
    do {                           \
        const PIXEL_YC p_ = (p);   \
        EXPECT_EQ(p_.y, Y);        \
        EXPECT_EQ(p_.cb, CB);      \
        EXPECT_EQ(p_.cr, CR);      \
    } while (0)

}  // namespace y4m_files
