/*
 * Turns planar Y, Cb and Cr samples into PIXEL_YC pixels. A Conversion holds the plane sizes, a
 * lookup table for luma and one for chroma, and kernels read it without changing it. convert_frame
 * hands a whole frame to a kernel as one band; the reference kernel looks up each sample and
 * blends the two chroma rows that chroma_rows picks.
 */
#include "convert.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

SampleMapping mapping(int bits, std::int64_t offset, std::int64_t den) {
    SampleMapping m;
    m.offset = static_cast<int>(offset);
    m.den = den;
    // Wider samples get all 65536 entries whatever their depth, so a 10-bit sample with stray high
    // bits still indexes inside the table.
    m.table.resize(std::size_t{1} << (bits == 8 ? 8 : 16));
    for (std::size_t v = 0; v < m.table.size(); ++v) {
        const std::int64_t num = (static_cast<std::int64_t>(v) - offset) * 4096;
        // |num| / den rounded, halves away from zero; the sign goes back on after.
        const std::int64_t mag = (2 * (num < 0 ? -num : num) + den) / (2 * den);
        // In 8-bit nominal luma, sample 0 gives num -65536 and mag 299, stored as -299. The clamp
        // matters for two-byte values beyond the depth: 65535 in 9-bit luma would give over
        // 600000.
        m.table[v] =
            static_cast<short>(std::clamp<std::int64_t>(num < 0 ? -mag : mag, SHRT_MIN, SHRT_MAX));
    }
    // The multiply-shift form (see convert.h). 2^shift <= 4 * den * largest, so
    // mul <= 4096 * 4 * largest + 1 < 2^31 and the product stays below 2^47.
    const std::int64_t largest =
        std::max<std::int64_t>(offset, std::int64_t(m.table.size()) - 1 - offset);
    while ((std::int64_t{1} << m.shift) <= 2 * den * largest) ++m.shift;
    // Rounds up: 8-bit nominal luma has den 219 and largest 239, so shift is 17 and mul is
    // 2451466.
    m.mul = static_cast<std::uint32_t>(((std::int64_t{4096} << m.shift) + den - 1) / den);
    m.scale = static_cast<float>(4096.0 / double(den));
    return m;
}


}  // namespace

SampleMapping luma_mapping(int bits, bool full_range) {
    const std::int64_t s = std::int64_t{1} << (bits - 8);
    return full_range ? mapping(bits, 0, (std::int64_t{1} << bits) - 1)
                      : mapping(bits, 16 * s, 219 * s);
}

SampleMapping chroma_mapping(int bits, bool full_range) {
    const std::int64_t s = std::int64_t{1} << (bits - 8);
    // Full range is not symmetric about the centre: 8-bit 0 gives -2056, 255 gives 2040.
    return full_range ? mapping(bits, 128 * s, (std::int64_t{1} << bits) - 1)
                      : mapping(bits, 128 * s, 224 * s);
}

// Members initialise in the order the struct declares them, and later ones read earlier ones, so
// that order must hold. Odd sizes round up: width 5 halved gives 3 chroma columns.
Conversion::Conversion(SampleFormat format_, int width_, int height_)
    : format(format_),
      width(width_),
      height(height_),
      chroma_width(format.chroma ? (width + (1 << format.shift_x) - 1) >> format.shift_x : width),
      chroma_height(format.chroma ? (height + (1 << format.shift_y) - 1) >> format.shift_y
                                  : height),
      luma_bytes(std::int64_t{width} * height * (format.bits == 8 ? 1 : 2)),
      chroma_bytes(format.chroma
                       ? std::int64_t{chroma_width} * chroma_height * (format.bits == 8 ? 1 : 2)
                       : 0),
      luma(luma_mapping(format.bits, format.full_range)),
      chroma(chroma_mapping(format.bits, format.full_range)),
      stream_stores(std::int64_t{width} * height * std::int64_t(sizeof(PIXEL_YC)) >= STREAM_STORE_BYTES) {}

Conversion::ChromaRows Conversion::chroma_rows(int y) const {
    if (!format.chroma || format.shift_y == 0) return {y, y, 8};
    const int j = y >> 2, r = y & 3;
    // Row 5 gives near 3 and far 1 at weight 5, both odd and so of one field. In a plane of only 3
    // rows, near is missing and row 1 counts in full.
    const int near = 2 * j + (y & 1), far = r < 2 ? near - 2 : near + 2;
    const bool near_in = near < chroma_height, far_in = far >= 0 && far < chroma_height;
    if (near_in && far_in) return {near, far, r == 0 || r == 3 ? 7 : 5};
    if (near_in) return {near, near, 8};
    if (far_in) return {far, far, 8};
    return {chroma_height - 1, chroma_height - 1, 8};
}

int Conversion::band_chroma_first(int first) const {
    if (!format.chroma) return 0;
    // Luma row 8 blends chroma rows 4 and 2, hence the margin of two rows.
    return format.shift_y ? std::max(0, (first >> 1) - 2) : first;
}

int Conversion::band_chroma_last(int last) const {
    // With the 0 from band_chroma_first, -1 makes an empty range for mono.
    if (!format.chroma) return -1;
    return format.shift_y ? std::min(chroma_height - 1, (last >> 1) + 2) : last;
}

namespace {

template <bool Wide>
unsigned sample(const unsigned char *row, std::ptrdiff_t i) {
    if constexpr (Wide)
        return row[2 * i] | unsigned{row[2 * i + 1]} << 8;
    else
        return row[i];
}

template <bool Wide>
void convert_ref_as(const Conversion &c, const Band &band, PIXEL_YC *dst, int pitch) {
    constexpr std::size_t bytes = Wide ? 2 : 1;
    const SampleFormat &f = c.format;
    const int chroma_first = band.first >> f.shift_y;
    const auto chroma_at = [&](int k) {
        // Negative for rows above the band's first chroma row: a band starting at luma row 8
        // points at chroma row 4 but also reads row 2.
        return std::ptrdiff_t(k - chroma_first) * c.chroma_width * std::ptrdiff_t(bytes);
    };
    for (int y = band.first; y < band.first + band.rows; ++y) {
        const unsigned char *luma_row = band.luma + std::size_t(y - band.first) * c.width * bytes;
        const Conversion::ChromaRows k = c.chroma_rows(y);
        const std::ptrdiff_t near = chroma_at(k.near), far = chroma_at(k.far);
        // Blends mapped values, not raw samples; weight 8 returns near unchanged.
        const auto chroma = [&](const unsigned char *plane, int cx) {
            return blend_chroma(c.chroma.table[sample<Wide>(plane + near, cx)],
                                c.chroma.table[sample<Wide>(plane + far, cx)], k.weight);
        };
        PIXEL_YC *out = dst + std::ptrdiff_t(y) * pitch;
        for (int x = 0; x < c.width; ++x) {
            out[x].y = c.luma.table[sample<Wide>(luma_row, x)];
            if (f.chroma) {
                const int cx = x >> f.shift_x;
                out[x].cb = chroma(band.cb, cx);
                out[x].cr = chroma(band.cr, cx);
            } else {
                out[x].cb = out[x].cr = 0;
            }
        }
    }
}

}  // namespace

void convert_ref(const Conversion &c, const Band &band, PIXEL_YC *dst, int pitch) {
    if (c.format.bits == 8)
        convert_ref_as<false>(c, band, dst, pitch);
    else
        convert_ref_as<true>(c, band, dst, pitch);
}

void convert_frame(const ConvertKernel &kernel, const Conversion &c, const unsigned char *frame,
                   PIXEL_YC *dst, int pitch) {
    // For mono, both chroma pointers land at the end of the luma plane, and convert_ref_as does
    // not read through them.
    const unsigned char *cb = frame + c.luma_bytes;
    kernel.run(c, {frame, cb, cb + c.chroma_bytes, 0, c.height}, dst, pitch);
}

const ConvertKernel convert_reference = {"ref", convert_ref, 0};

const ConvertKernel convert_vector_kernels[] = {
    {"sse2", convert_sse2, CPU_SSE2},
    {"avx2", convert_avx2, CPU_SSE2 | CPU_AVX2},
};
const int convert_vector_kernel_count =
    sizeof convert_vector_kernels / sizeof convert_vector_kernels[0];

namespace {

// The kernels worth running, fastest first; the reference follows them.
const char *const PREFERRED[] = {"avx2", "sse2"};

}  // namespace

const ConvertKernel &convert_pick_kernel(unsigned cpu) {
    return pick_kernel(convert_reference, convert_vector_kernels, convert_vector_kernel_count,
                       PREFERRED, cpu);
}

const ConvertKernel &convert_active_kernel() {
    // The static is initialised once, even when several threads make the first call together.
    static const ConvertKernel &active = convert_pick_kernel(cpu_features());
    return active;
}
