// The SSE2 kernel: eight samples at a time in 16-bit lanes, their magnitudes
// by 64-bit multiply and shift (8-bit ones in single precision); pixels interleaved two to a
// 16-byte store.
#include <emmintrin.h>

#include "convert_rows.h"

#define SSE2 __attribute__((target("sse2")))

namespace {

// Four magnitudes (|v - offset| in 32-bit lanes) through the multiply-shift form.
SSE2 inline __m128i magnitudes(__m128i a, __m128i mul, __m128i bias, __m128i shift) {
    __m128i even = _mm_mul_epu32(a, mul);
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), mul);
    even = _mm_srl_epi64(_mm_add_epi64(even, bias), shift);
    odd = _mm_srl_epi64(_mm_add_epi64(odd, bias), shift);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// Four 8-bit magnitudes in 32-bit lanes, in single precision (see convert.h).
SSE2 inline __m128i narrow_magnitudes(__m128i a, __m128 scale, __m128 half) {
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(a), scale), half));
}

SSE2 void samples(const unsigned char *src, int count, bool wide, const SampleMapping &m,
                  short *out) {
    const __m128 scale = _mm_set1_ps(m.scale), half = _mm_set1_ps(0.5f);
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi32(-1);
    const __m128i offset = _mm_set1_epi16(static_cast<short>(m.offset));
    const __m128i mul = _mm_set1_epi32(static_cast<int>(m.mul));
    const __m128i bias = _mm_set1_epi64x(std::int64_t{1} << (m.shift - 1));
    const __m128i shift = _mm_cvtsi32_si128(m.shift);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m128i v =
            wide ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * x))
                 : _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + x)),
                                     zero);
        // |v - offset| in unsigned arithmetic, and which samples lie below the offset.
        const __m128i below = _mm_subs_epu16(offset, v);
        const __m128i a = _mm_or_si128(_mm_subs_epu16(v, offset), below);
        const __m128i negative = _mm_xor_si128(_mm_cmpeq_epi16(below, zero), ones);
        // Signed saturation is the clamp at 32767; no value below the offset comes near -32768.
        const __m128i lo = _mm_unpacklo_epi16(a, zero), hi = _mm_unpackhi_epi16(a, zero);
        const __m128i mag = wide ? _mm_packs_epi32(magnitudes(lo, mul, bias, shift),
                                                   magnitudes(hi, mul, bias, shift))
                                 : _mm_packs_epi32(narrow_magnitudes(lo, scale, half),
                                                   narrow_magnitudes(hi, scale, half));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                         _mm_sub_epi16(_mm_xor_si128(mag, negative), negative));
    }
    samples_tail(src, x, count, wide, m, out);
}

// Eight at a time: each near and far pair multiplied by their weights and added
// in 32 bits, then rounded and shifted back.
SSE2 void blend(const short *near, const short *far, int weight, int count, short *out) {
    const __m128i weights = _mm_set1_epi32((8 - weight) << 16 | weight), four = _mm_set1_epi32(4);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(near + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(far + x));
        const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights), four), 3);
        const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights), four), 3);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packs_epi32(lo, hi));
    }
    blend_tail(near, far, weight, x, count, out);
}

// Two pixels (y, cb, cr, 0 and the same) into the first 12 bytes, zeros after.
SSE2 inline __m128i two_pixels(__m128i q) {
    return _mm_or_si128(_mm_move_epi64(q), _mm_slli_si128(_mm_srli_si128(q, 8), 6));
}

SSE2 inline void store(unsigned char *at, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), v);
}

SSE2 void interleave(const short *y, const short *cb, const short *cr, int width, int shift_x,
                     PIXEL_YC *out) {
    const __m128i zero = _mm_setzero_si128();
    unsigned char *o = reinterpret_cast<unsigned char *>(out);
    int x = 0;
    // Each store writes 4 bytes past its two pixels, which the next store (or
    // the tail) overwrites: the loop stops while pixel x + 8 is in the row.
    for (; x + 8 < width; x += 8) {
        const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + x));
        __m128i vb, vr;
        if (shift_x) {
            vb = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb + x / 2));
            vr = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr + x / 2));
            vb = _mm_unpacklo_epi16(vb, vb);
            vr = _mm_unpacklo_epi16(vr, vr);
        } else {
            vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cb + x));
            vr = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cr + x));
        }
        const __m128i yb_lo = _mm_unpacklo_epi16(vy, vb), yb_hi = _mm_unpackhi_epi16(vy, vb);
        const __m128i r_lo = _mm_unpacklo_epi16(vr, zero), r_hi = _mm_unpackhi_epi16(vr, zero);
        unsigned char *at = o + std::size_t(x) * 6;
        store(at, two_pixels(_mm_unpacklo_epi32(yb_lo, r_lo)));
        store(at + 12, two_pixels(_mm_unpackhi_epi32(yb_lo, r_lo)));
        store(at + 24, two_pixels(_mm_unpacklo_epi32(yb_hi, r_hi)));
        store(at + 36, two_pixels(_mm_unpackhi_epi32(yb_hi, r_hi)));
    }
    interleave_tail(y, cb, cr, x, width, shift_x, out);
}

}  // namespace

void convert_sse2(const Conversion &c, const Band &band, PIXEL_YC *dst, int pitch) {
    convert_rows<samples, blend, interleave>(c, band, dst, pitch);
}
