// The frame loop the vector kernels share: each row's samples become PIXEL_YC
// values in a row buffer (chroma rows once for the luma rows they cover), then
// the three buffers are interleaved into the output row.
#pragma once

#include <vector>

#include "convert.h"

// Samples(src, count, wide, mapping, out) converts count samples;
// Interleave(y, cb, cr, width, shift_x, out) writes width pixels, cb[x >> shift_x]
// and cr[x >> shift_x] beside y[x].
template <auto Samples, auto Interleave>
void convert_rows(const Conversion &c, const Band &band, PIXEL_YC *dst, int pitch) {
    const SampleFormat &f = c.format;
    const bool wide = f.bits > 8;
    const std::size_t bytes = wide ? 2 : 1;
    // Zeros stand for the chroma of mono (chroma_width == width there).
    std::vector<short> buffer(std::size_t(c.width) + 2 * std::size_t(c.chroma_width));
    short *luma = buffer.data(), *cb = luma + c.width, *cr = cb + c.chroma_width;
    const std::size_t chroma_row = std::size_t(c.chroma_width) * bytes;
    const int chroma_first = band.first >> f.shift_y;
    int chroma_loaded = -1;
    for (int y = band.first; y < band.first + band.rows; ++y) {
        Samples(band.luma + std::size_t(y - band.first) * c.width * bytes, c.width, wide, c.luma,
                luma);
        if (f.chroma && (y >> f.shift_y) != chroma_loaded) {
            chroma_loaded = y >> f.shift_y;
            const std::size_t at = std::size_t(chroma_loaded - chroma_first) * chroma_row;
            Samples(band.cb + at, c.chroma_width, wide, c.chroma, cb);
            Samples(band.cr + at, c.chroma_width, wide, c.chroma, cr);
        }
        Interleave(luma, cb, cr, c.width, f.chroma ? f.shift_x : 0,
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
