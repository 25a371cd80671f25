#include "host/answers/crafted_values.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "measure/comb_kernels.h"

#define ALWAYS_INLINE inline __attribute__((always_inline))

namespace {

constexpr int GAIN = 12;

ALWAYS_INLINE int sat16(int v) { return std::clamp(v, -32768, 32767); }

// The metric's deviation of x from the mean of a and b in saturating 16-bit
// steps, as in a group of four samples.
ALWAYS_INLINE int grouped_deviation(int a, int b, int x) {
    const int e = sat16((sat16(a + b) >> 1) - x);
    return e == -32768 ? 32767 : e < 0 ? -e : e;
}

ALWAYS_INLINE int exact_deviation(int a, int b, int x) {
    const int e = ((a + b) >> 1) - x;
    return e < 0 ? -e : e;
}

// A sample's lane in a row step whose picture has rows x0 .. x3 (r - 1 .. r + 2).
ALWAYS_INLINE int grouped_lane(int x0, int x1, int x2, int x3) {
    return std::min(grouped_deviation(x1, x3, x2) + grouped_deviation(x0, x2, x1), 32767);
}
ALWAYS_INLINE int exact_lane(int x0, int x1, int x2, int x3) {
    return exact_deviation(x1, x3, x2) + exact_deviation(x0, x2, x1);
}

// Pixels summed in one int: CHUNK lanes of at most 32767 stay under 2^31.
// A multiple of four, so that no two lumas of one group fall in two chunks.
constexpr int CHUNK = 16384;

struct Totals {
    long long p = 0, a = 0, b = 0;  // S(P), S(A), S(B)
};

// The grouped samples of one row step, the lanes of eight or sixteen
// pixels at a time in 16-bit saturating arithmetic, as the metric's kernels
// do; the plain way has none (Vector::WIDTH 0).
struct Plain {
    static constexpr int WIDTH = 0;
};

// d = |sat(sat(a + b) >> 1 - x)|, its -32768 giving 32767: the saturated
// negation of -32768 is 32767, so the absolute value is max(e, 0 -sat e).
struct Sse2 {
    static constexpr int WIDTH = 8;
};
struct Avx2 {
    static constexpr int WIDTH = 16;
};

__attribute__((target("sse2"))) ALWAYS_INLINE __m128i deviation(__m128i a, __m128i b, __m128i x) {
    const __m128i e = _mm_subs_epi16(_mm_srai_epi16(_mm_adds_epi16(a, b), 1), x);
    return _mm_max_epi16(e, _mm_subs_epi16(_mm_setzero_si128(), e));
}
__attribute__((target("avx2"))) ALWAYS_INLINE __m256i deviation(__m256i a, __m256i b, __m256i x) {
    const __m256i e = _mm256_subs_epi16(_mm256_srai_epi16(_mm256_adds_epi16(a, b), 1), x);
    return _mm256_max_epi16(e, _mm256_subs_epi16(_mm256_setzero_si256(), e));
}
__attribute__((target("sse2"))) ALWAYS_INLINE __m128i lanes(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
    return _mm_adds_epi16(deviation(x1, x3, x2), deviation(x0, x2, x1));
}
__attribute__((target("avx2"))) ALWAYS_INLINE __m256i lanes(__m256i x0, __m256i x1, __m256i x2, __m256i x3) {
    return _mm256_adds_epi16(deviation(x1, x3, x2), deviation(x0, x2, x1));
}

// Adds the lanes of pixels first .. end - 1 (a multiple of the vector's
// width of them) to sp, sa, sb, and their largest to top.
__attribute__((target("sse2"))) void add_lanes(Sse2, const short *const p[4], const short *const n[4],
                                                           int first, int end, int &sp, int &sa, int &sb, int &top) {
    const __m128i ones = _mm_set1_epi16(1);
    __m128i vp = _mm_setzero_si128(), va = vp, vb = vp, most = vp;
    for (int x = first; x < end; x += 8) {
#define AT(row) _mm_loadu_si128(reinterpret_cast<const __m128i *>((row) + x))
        const __m128i p0 = AT(p[0]), p1 = AT(p[1]), p2 = AT(p[2]), p3 = AT(p[3]);
        const __m128i n0 = AT(n[0]), n1 = AT(n[1]), n2 = AT(n[2]), n3 = AT(n[3]);
#undef AT
        const __m128i lp = lanes(p0, p1, p2, p3), la = lanes(p0, n1, p2, n3), lb = lanes(n0, p1, n2, p3);
        vp = _mm_add_epi32(vp, _mm_madd_epi16(lp, ones));
        va = _mm_add_epi32(va, _mm_madd_epi16(la, ones));
        vb = _mm_add_epi32(vb, _mm_madd_epi16(lb, ones));
        most = _mm_max_epi16(most, _mm_max_epi16(lp, _mm_max_epi16(la, lb)));
    }
    int sums[3][4];
    short tops[8];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sums[0]), vp);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sums[1]), va);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sums[2]), vb);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(tops), most);
    for (int k = 0; k < 4; ++k) sp += sums[0][k], sa += sums[1][k], sb += sums[2][k];
    for (short t : tops) top = std::max(top, int(t));
}
__attribute__((target("avx2"))) void add_lanes(Avx2, const short *const p[4], const short *const n[4],
                                                           int first, int end, int &sp, int &sa, int &sb, int &top) {
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i vp = _mm256_setzero_si256(), va = vp, vb = vp, most = vp;
    for (int x = first; x < end; x += 16) {
#define AT(row) _mm256_loadu_si256(reinterpret_cast<const __m256i *>((row) + x))
        const __m256i p0 = AT(p[0]), p1 = AT(p[1]), p2 = AT(p[2]), p3 = AT(p[3]);
        const __m256i n0 = AT(n[0]), n1 = AT(n[1]), n2 = AT(n[2]), n3 = AT(n[3]);
#undef AT
        const __m256i lp = lanes(p0, p1, p2, p3), la = lanes(p0, n1, p2, n3), lb = lanes(n0, p1, n2, p3);
        vp = _mm256_add_epi32(vp, _mm256_madd_epi16(lp, ones));
        va = _mm256_add_epi32(va, _mm256_madd_epi16(la, ones));
        vb = _mm256_add_epi32(vb, _mm256_madd_epi16(lb, ones));
        most = _mm256_max_epi16(most, _mm256_max_epi16(lp, _mm256_max_epi16(la, lb)));
    }
    // Unaligned stores: a 64-bit Windows build cannot align its stack to 32 bytes.
    int sums[3][8];
    short tops[16];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums[0]), vp);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums[1]), va);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums[2]), vb);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(tops), most);
    for (int k = 0; k < 8; ++k) sp += sums[0][k], sa += sums[1][k], sb += sums[2][k];
    for (short t : tops) top = std::max(top, int(t));
}
ALWAYS_INLINE void add_lanes(Plain, const short *const[4], const short *const[4], int, int, int &, int &, int &, int &) {}

// With the colour 0, a row of 3w samples in groups of four holds the lumas of
// four pixels in three groups: pixels 4k and 4k + 1 share one (its value the
// saturated sum of their lanes), 4k + 2 and 4k + 3 have one each; the samples
// after the last whole group, one at a time, are exact.
template <class Way>
ALWAYS_INLINE void totals(const short *before, const short *frame, int w, int h, Totals &t) {
    if (h <= 4 || w <= 0) return;
    const long long grouped_samples = 3LL * w / 4 * 4;
    const int grouped = int((grouped_samples + 2) / 3);  // pixels whose luma is in a group
    for (int r = 2; r < h - 2; r += 2) {
        const long long at = (long long)(r - 1) * w;
        const short *p0 = before + at, *p1 = p0 + w, *p2 = p1 + w, *p3 = p2 + w;
        const short *n0 = frame + at, *n1 = n0 + w, *n2 = n1 + w, *n3 = n2 + w;
        const short *const p[4] = {p0, p1, p2, p3}, *const n[4] = {n0, n1, n2, n3};
        long long gp = 0, ga = 0, gb = 0;
        for (int first = 0; first < grouped; first += CHUNK) {
            const int end = std::min(grouped, first + CHUNK);
            int sp = 0, sa = 0, sb = 0, top = 0;
            const int vector_end = Way::WIDTH ? first + (end - first) / Way::WIDTH * Way::WIDTH : first;
            add_lanes(Way{}, p, n, first, vector_end, sp, sa, sb, top);
            for (int x = vector_end; x < end; ++x) {
                const int lp = grouped_lane(p0[x], p1[x], p2[x], p3[x]);
                const int la = grouped_lane(p0[x], n1[x], p2[x], n3[x]);
                const int lb = grouped_lane(n0[x], p1[x], n2[x], p3[x]);
                sp += lp;
                sa += la;
                sb += lb;
                top = std::max(top, std::max(lp, std::max(la, lb)));
            }
            gp += sp;
            ga += sa;
            gb += sb;
            // Two lanes saturate their group only when one is at least half of 32768.
            if (top >= 16384)
                for (int x = first; x + 1 < end; x += 4) {
                    gp -= std::max(0, grouped_lane(p0[x], p1[x], p2[x], p3[x]) +
                                          grouped_lane(p0[x + 1], p1[x + 1], p2[x + 1], p3[x + 1]) - 32767);
                    ga -= std::max(0, grouped_lane(p0[x], n1[x], p2[x], n3[x]) +
                                          grouped_lane(p0[x + 1], n1[x + 1], p2[x + 1], n3[x + 1]) - 32767);
                    gb -= std::max(0, grouped_lane(n0[x], p1[x], n2[x], p3[x]) +
                                          grouped_lane(n0[x + 1], p1[x + 1], n2[x + 1], p3[x + 1]) - 32767);
                }
        }
        for (int x = grouped; x < w; ++x) {
            gp += exact_lane(p0[x], p1[x], p2[x], p3[x]);
            ga += exact_lane(p0[x], n1[x], p2[x], n3[x]);
            gb += exact_lane(n0[x], p1[x], n2[x], p3[x]);
        }
        t.p += gp >> 4;
        t.a += ga >> 4;
        t.b += gb >> 4;
    }
}

template <class Way>
ALWAYS_INLINE CraftedValues values(const short *before, const short *frame, int w, int h) {
    Totals t;
    totals<Way>(before, frame, w, h, t);
    return {comb_result(t.b, t.a, GAIN), comb_result(t.p, t.a, GAIN), comb_result(t.b, t.p, GAIN)};
}

CraftedValues values_plain(const short *before, const short *frame, int w, int h) {
    return values<Plain>(before, frame, w, h);
}
__attribute__((target("sse2"))) CraftedValues values_sse2(const short *before, const short *frame, int w, int h) {
    return values<Sse2>(before, frame, w, h);
}
__attribute__((target("avx2"))) CraftedValues values_avx2(const short *before, const short *frame, int w, int h) {
    return values<Avx2>(before, frame, w, h);
}

}  // namespace

CraftedValuesKernel crafted_values_kernel(const char *name) {
    const unsigned cpu = cpu_features();
    if (std::strcmp(name, "plain") == 0) return values_plain;
    if (std::strcmp(name, "sse2") == 0) return cpu & CPU_SSE2 ? values_sse2 : nullptr;
    if (std::strcmp(name, "avx2") == 0) return cpu & CPU_AVX2 ? values_avx2 : nullptr;
    return nullptr;
}

CraftedValues crafted_values(const short *before, const short *frame, int w, int h) {
    static const CraftedValuesKernel kernel = crafted_values_kernel("avx2")   ? crafted_values_kernel("avx2")
                                              : crafted_values_kernel("sse2") ? crafted_values_kernel("sse2")
                                                                              : values_plain;
    return kernel(before, frame, w, h);
}
