// The frame loop the vector kernels share: each row's samples become PIXEL_YC
// values in a row buffer, then the three buffers are interleaved into the
// output row. Each chroma row is converted once, into one of six slots (a
// 4:2:0 group of four luma rows reads chroma rows 2j - 2 .. 2j + 3), and 4:2:0
// rows blend two of them as chroma_rows says.
#pragma once

#include <vector>

#include "convert.h"

// Samples(src, count, wide, mapping, out) converts count samples;
// Blend(near, far, weight, count, out) gives out[i] = blend_chroma(near[i], far[i], weight);
// Interleave(y, cb, cr, width, shift_x, out) writes width pixels, cb[x >> shift_x]
// and cr[x >> shift_x] beside y[x].
template <auto Samples, auto Blend, auto Interleave>
void convert_rows(const Conversion &c, const Band &band, PIXEL_YC *dst, int pitch) {
    const SampleFormat &f = c.format;
    const bool wide = f.bits > 8;
    const std::size_t bytes = wide ? 2 : 1;
    const std::size_t cw = std::size_t(c.chroma_width);
    constexpr int SLOTS = 6;
    // Slots of Cb and Cr rows, then the blended pair; zeros stand for the chroma
    // of mono (chroma_width == width there).
    std::vector<short> buffer(std::size_t(c.width) + 2 * (SLOTS + 1) * cw);
    short *luma = buffer.data();
    const auto cb = [&](int slot) { return luma + c.width + 2 * std::size_t(slot) * cw; };
    const auto cr = [&](int slot) { return cb(slot) + cw; };
    const std::ptrdiff_t chroma_row = std::ptrdiff_t(cw * bytes);
    const int chroma_first = band.first >> f.shift_y;
    int loaded[SLOTS] = {-1, -1, -1, -1, -1, -1};
    const auto load = [&](int k) {
        const int slot = k % SLOTS;
        if (loaded[slot] != k) {
            loaded[slot] = k;
            const std::ptrdiff_t at = std::ptrdiff_t(k - chroma_first) * chroma_row;
            Samples(band.cb + at, c.chroma_width, wide, c.chroma, cb(slot));
            Samples(band.cr + at, c.chroma_width, wide, c.chroma, cr(slot));
        }
        return slot;
    };
    for (int y = band.first; y < band.first + band.rows; ++y) {
        Samples(band.luma + std::size_t(y - band.first) * c.width * bytes, c.width, wide, c.luma,
                luma);
        int slot = SLOTS;  // the blended pair, zeros for mono
        if (f.chroma) {
            const Conversion::ChromaRows k = c.chroma_rows(y);
            const int near = load(k.near);
            if (k.weight == 8) {
                slot = near;
            } else {
                const int far = load(k.far);
                Blend(cb(near), cb(far), k.weight, c.chroma_width, cb(SLOTS));
                Blend(cr(near), cr(far), k.weight, c.chroma_width, cr(SLOTS));
            }
        }
        Interleave(luma, cb(slot), cr(slot), c.width, f.chroma ? f.shift_x : 0,
                   dst + std::ptrdiff_t(y) * pitch);
    }
}

// The plain code for what a vector loop leaves over at the end of a row.
inline void samples_tail(const unsigned char *src, int from, int count, bool wide,
                         const SampleMapping &m, short *out) {
    for (int x = from; x < count; ++x)
        out[x] = m.table[wide ? src[2 * x] | unsigned{src[2 * x + 1]} << 8 : src[x]];
}

inline void interleave_tail(const short *y, const short *cb, const short *cr, int from, int width,
                            int shift_x, PIXEL_YC *out) {
    for (int x = from; x < width; ++x) out[x] = {y[x], cb[x >> shift_x], cr[x >> shift_x]};
}

inline void blend_tail(const short *near, const short *far, int weight, int from, int count,
                       short *out) {
    for (int x = from; x < count; ++x) out[x] = blend_chroma(near[x], far[x], weight);
}
