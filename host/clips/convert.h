// Conversion of a YUV4MPEG2 frame's planar samples into PIXEL_YC: a reference
// that reads like the formula (a table lookup per sample), and vector kernels
// beside it that give the same bits for every sample value. Portable: built
// into the Windows host and into the native tests.
#pragma once

#include <cstdint>
#include <vector>

#include "measure/kernel_pick.h"
#include "plugin/pixel.h"

// How a frame's samples are laid out: the Y plane, then the Cb and Cr planes
// (none for mono), each row packed after the previous one.
struct SampleFormat {
    int shift_x = 1, shift_y = 1;  // log2 of the chroma subsampling (0 or 1)
    bool chroma = true;
    int bits = 8;             // 8: one byte a sample; 9..16: two bytes, little-endian
    bool full_range = false;  // samples span 0..2^bits-1 rather than the nominal range
};

// One plane's mapping: value = (v - offset) * 4096 / den, rounded half away
// from zero and clamped to -32768..32767. The magnitude also equals
//   (|v - offset| * mul + 2^(shift-1)) >> shift
// with a 64-bit product, for every v of the sample's width (the tests check
// every value): shift is the least with 2^shift > 2 * den * max|v - offset|, and
// mul = ceil(4096 * 2^shift / den). Then mul overshoots 4096 * 2^shift / den by
// less than 1, so the approximation exceeds the exact quotient plus 1/2 by less
// than 1 / (2 den), while that quantity, a multiple of 1 / (2 den), is either
// an integer or at least 1 / (2 den) below the next: the floor is the same.
//
// For 8-bit samples the magnitude is also trunc(|v - offset| * scale + 0.5f)
// in single precision, scale = 4096 / den rounded to float: the magnitudes are
// below 4471, so the float error stays under 8e-4, while the exact quotient
// plus 1/2 lies at least 1 / (2 den) >= 1/510 from an integer (8-bit
// quotients have no halves: den is odd, or 224 with an odd 7 in it).
struct SampleMapping {
    int offset = 0;
    std::int64_t den = 1;
    std::uint32_t mul = 0;
    int shift = 0;
    float scale = 0;
    std::vector<short> table;  // the value of every sample: 2^8 entries, or 2^16 for wider samples
};

// Nominal range, with s = 2^(bits-8): Y 16s..235s is 0..4096, Cb and Cr
// 16s..240s are -2048..2048. Full range: Y 0..2^bits-1 is 0..4096, and Cb, Cr
// are centred on 2^(bits-1) with the same scale.
SampleMapping luma_mapping(int bits, bool full_range);
SampleMapping chroma_mapping(int bits, bool full_range);

// Everything a kernel needs for one clip's frames.
struct Conversion {
    Conversion(SampleFormat format, int width, int height);

    SampleFormat format;
    int width, height;
    int chroma_width, chroma_height;        // rounded up; equal to width and height for mono
    std::int64_t luma_bytes, chroma_bytes;  // one plane's bytes; chroma_bytes is 0 for mono
    std::int64_t frame_bytes() const { return luma_bytes + 2 * chroma_bytes; }
    // The chroma of luma row y: (weight * C(near) + (8 - weight) * C(far) + 4) >> 3,
    // C(k) being chroma row k's value, per column. Without vertical subsampling
    // it is row y's own. 4:2:0 is read as interlaced video stores it, chroma
    // row k with the luma rows of field k mod 2, and interpolated within the
    // field to the row's place: with chroma rows sited between luma rows 2k and
    // 2k + 1, rows 4j and 4j + 3 take 7/8 of their field's nearer chroma row
    // (2j, 2j + 1) and 1/8 of the one beyond (2j - 2, 2j + 3), rows 4j + 1 and
    // 4j + 2 5/8 and 3/8 (2j + 1 and 2j - 1, 2j and 2j + 2). A row past either
    // end of the plane gives its weight to the other; with neither, the last
    // row stands alone. Each field's colour then comes from that field's
    // moment, so a weave of two moments cannot borrow one field's colour for
    // the other's rows, while progressive pictures keep smooth colour.
    struct ChromaRows {
        int near, far, weight;  // weight of near in eighths; 8 when far == near
    };
    ChromaRows chroma_rows(int y) const;
    // The luma rows of the smallest band (a multiple of it, but for the last):
    // 4:2:0 needs whole groups of two chroma rows, one of each field.
    int band_unit() const { return format.chroma && format.shift_y ? 4 : 1; }
    // The chroma rows the luma rows first..last read, first a multiple of band_unit().
    int band_chroma_first(int first) const;
    int band_chroma_last(int last) const;
    SampleMapping luma, chroma;
    // Whether the kernels that can store the output past the cache do so: for
    // images of STREAM_STORE_BYTES and more. Such an image has left the caches
    // by the time the plug-in reads it, on another thread; storing it past them
    // spares reading every line before it is written, and the memory traffic
    // of it, which the window thread's reads and a decoder piping frames in
    // share. A smaller image is still in the cache when it is read.
    bool stream_stores;
};

// 2 MiB of PIXEL_YC: about 580x580 pixels.
constexpr std::int64_t STREAM_STORE_BYTES = std::int64_t{2} << 20;

// Rows first .. first + rows - 1 of a frame, where first is a multiple of
// band_unit() and so is rows unless the band ends the frame: pointers to the
// band's first Y row and to chroma row first >> shift_y of Cb and Cr, each
// plane's rows packed, with the chroma rows band_chroma_first(first) ..
// band_chroma_last(first + rows - 1) around it there to read.
struct Band {
    const unsigned char *luma, *cb, *cr;
    int first, rows;
};

// The interpolated chroma value of chroma_rows: near's weight in eighths.
inline short blend_chroma(int near, int far, int weight) {
    return static_cast<short>((weight * near + (8 - weight) * far + 4) >> 3);
}

// Converts a band of a frame into dst, the frame's row 0: each row y of the
// band into width pixels at dst + y * pitch. Chroma is repeated over the
// pixels of its columns (x >> shift_x), each row's from the rows chroma_rows
// names; mono gives cb = cr = 0. Pixels between width and pitch are left alone.
using convert_kernel = void (*)(const Conversion &, const Band &, PIXEL_YC *dst, int pitch);

// The table lookup per sample and pixel; the yardstick for the others.
void convert_ref(const Conversion &, const Band &, PIXEL_YC *dst, int pitch);
// Vector kernels. Each may run only where cpu_features() reports what it needs.
// The AVX2 one honours stream_stores; SSE2's stores overlap each other, so it
// stores through the cache.
void convert_sse2(const Conversion &, const Band &, PIXEL_YC *dst, int pitch);
void convert_avx2(const Conversion &, const Band &, PIXEL_YC *dst, int pitch);

struct ConvertKernel {
    const char *name;
    convert_kernel run;
    unsigned needs;  // CPU_ bits the kernel requires
};

// The reference, which needs nothing.
extern const ConvertKernel convert_reference;
// The vector kernels by instruction set, each needing more than the one before.
extern const ConvertKernel convert_vector_kernels[];
extern const int convert_vector_kernel_count;

// The kernel to run on a processor with the feature mask `cpu`: the first of
// the preferred order (AVX2, SSE2) it can run, else the reference.
const ConvertKernel &convert_pick_kernel(unsigned cpu);
// The kernel the reader uses: convert_pick_kernel(cpu_features()), picked once.
const ConvertKernel &convert_active_kernel();

// A whole frame's bytes (frame_bytes() of them: Y, then Cb and Cr) as one band.
void convert_frame(const ConvertKernel &kernel, const Conversion &c, const unsigned char *frame,
                   PIXEL_YC *dst, int pitch);
