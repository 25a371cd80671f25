// The AVX2 kernel: sixteen samples at a time, their magnitudes by 64-bit
// multiply and shift as in the SSE2 kernel (8-bit ones in single precision); pixels interleaved by
// byte shuffles, eight pixels (48 bytes) per 128-bit lane, with no store past them.
// With the conversion's stream_stores, rows that start on 16 bytes are stored
// past the cache.
#include <immintrin.h>

#include <cstdint>

#include "convert_rows.h"

#define AVX2 __attribute__((target("avx2")))

namespace {

AVX2 inline __m256i magnitudes(__m256i a, __m256i mul, __m256i bias, __m128i shift) {
    __m256i even = _mm256_mul_epu32(a, mul);
    __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), mul);
    even = _mm256_srl_epi64(_mm256_add_epi64(even, bias), shift);
    odd = _mm256_srl_epi64(_mm256_add_epi64(odd, bias), shift);
    return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

// Eight 8-bit magnitudes in 32-bit lanes, in single precision (see convert.h).
AVX2 inline __m256i narrow_magnitudes(__m256i a, __m256 scale, __m256 half) {
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(a), scale), half));
}

AVX2 void samples(const unsigned char *src, int count, bool wide, const SampleMapping &m,
                  short *out) {
    const __m256 scale = _mm256_set1_ps(m.scale), half = _mm256_set1_ps(0.5f);
    const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi32(-1);
    const __m256i offset = _mm256_set1_epi16(static_cast<short>(m.offset));
    const __m256i mul = _mm256_set1_epi32(static_cast<int>(m.mul));
    const __m256i bias = _mm256_set1_epi64x(std::int64_t{1} << (m.shift - 1));
    const __m128i shift = _mm_cvtsi32_si128(m.shift);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i v =
            wide
                ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 2 * x))
                : _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x)));
        const __m256i below = _mm256_subs_epu16(offset, v);
        const __m256i a = _mm256_or_si256(_mm256_subs_epu16(v, offset), below);
        const __m256i negative = _mm256_xor_si256(_mm256_cmpeq_epi16(below, zero), ones);
        // Unpacking and packing both work within 128-bit lanes, so the order comes back.
        const __m256i lo = _mm256_unpacklo_epi16(a, zero), hi = _mm256_unpackhi_epi16(a, zero);
        const __m256i mag = wide ? _mm256_packs_epi32(magnitudes(lo, mul, bias, shift),
                                                      magnitudes(hi, mul, bias, shift))
                                 : _mm256_packs_epi32(narrow_magnitudes(lo, scale, half),
                                                      narrow_magnitudes(hi, scale, half));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x),
                            _mm256_sub_epi16(_mm256_xor_si256(mag, negative), negative));
    }
    samples_tail(src, x, count, wide, m, out);
}

// Sixteen at a time, as the SSE2 kernel's: unpacking and packing both work
// within 128-bit lanes, so the order comes back.
AVX2 void blend(const short *near, const short *far, int weight, int count, short *out) {
    const __m256i weights = _mm256_set1_epi32((8 - weight) << 16 | weight), four = _mm256_set1_epi32(4);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(near + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(far + x));
        const __m256i lo = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), weights), four), 3);
        const __m256i hi = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), weights), four), 3);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_packs_epi32(lo, hi));
    }
    blend_tail(near, far, weight, x, count, out);
}

// Byte shuffles that place one source's words in the three 16-byte blocks of
// eight pixels: [source][block], each lane for its own eight pixels. Source 0
// is Y; 1 and 2 are Cb and Cr, which with shift_x hold four samples per lane's
// eight pixels, both lanes reading one broadcast row of eight.
struct Shuffles {
    unsigned char at[3][3][32];
};

constexpr Shuffles make_shuffles(int shift_x) {
    Shuffles s{};
    for (int source = 0; source < 3; ++source)
        for (int block = 0; block < 3; ++block)
            for (int lane = 0; lane < 2; ++lane)
                for (int j = 0; j < 8; ++j) {
                    const int word = 8 * block + j, pixel = word / 3;
                    const int index = word % 3 != source            ? -1
                                      : source == 0 || shift_x == 0 ? pixel
                                                                    : (8 * lane + pixel) / 2;
                    unsigned char *b = &s.at[source][block][16 * lane + 2 * j];
                    b[0] = index < 0 ? 0x80 : static_cast<unsigned char>(2 * index);
                    b[1] = index < 0 ? 0x80 : static_cast<unsigned char>(2 * index + 1);
                }
    return s;
}

constexpr Shuffles full_chroma = make_shuffles(0), half_chroma = make_shuffles(1);

AVX2 inline __m256i load(const unsigned char *at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

template <bool STREAM>
AVX2 void interleave_stored(const short *y, const short *cb, const short *cr, int width, int shift_x,
                            PIXEL_YC *out) {
    const Shuffles &s = shift_x ? half_chroma : full_chroma;
    // In registers: the stores below may alias anything, so the compiler would reload them.
    __m256i shuffles[3][3];
    for (int source = 0; source < 3; ++source)
        for (int block = 0; block < 3; ++block) shuffles[source][block] = load(s.at[source][block]);
    unsigned char *o = reinterpret_cast<unsigned char *>(out);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i vy = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(y + x));
        __m256i vb, vr;
        if (shift_x) {
            vb = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(cb + x / 2)));
            vr = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(cr + x / 2)));
        } else {
            vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cb + x));
            vr = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cr + x));
        }
        unsigned char *at = o + std::size_t(x) * 6;
        for (int block = 0; block < 3; ++block) {
            const __m256i v =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(vy, shuffles[0][block]),
                                                _mm256_shuffle_epi8(vb, shuffles[1][block])),
                                _mm256_shuffle_epi8(vr, shuffles[2][block]));
            __m128i *lo = reinterpret_cast<__m128i *>(at + 16 * block);
            __m128i *hi = reinterpret_cast<__m128i *>(at + 48 + 16 * block);
            if (STREAM) {
                _mm_stream_si128(lo, _mm256_castsi256_si128(v));
                _mm_stream_si128(hi, _mm256_extracti128_si256(v, 1));
            } else {
                _mm_storeu_si128(lo, _mm256_castsi256_si128(v));
                _mm_storeu_si128(hi, _mm256_extracti128_si256(v, 1));
            }
        }
    }
    interleave_tail(y, cb, cr, x, width, shift_x, out);
}

// Each 16-pixel step is 96 bytes, so a row that starts on 16 bytes keeps every store aligned.
AVX2 void interleave_streamed(const short *y, const short *cb, const short *cr, int width, int shift_x,
                              PIXEL_YC *out) {
    if (reinterpret_cast<std::uintptr_t>(out) % 16 == 0)
        interleave_stored<true>(y, cb, cr, width, shift_x, out);
    else
        interleave_stored<false>(y, cb, cr, width, shift_x, out);
}

}  // namespace

AVX2 void convert_avx2(const Conversion &c, const Band &band, PIXEL_YC *dst, int pitch) {
    if (c.stream_stores) {
        convert_rows<samples, blend, interleave_streamed>(c, band, dst, pitch);
        _mm_sfence();  // the streamed stores reach memory before whatever the caller does next
    } else {
        convert_rows<samples, blend, interleave_stored<false>>(c, band, dst, pitch);
    }
}
