#include "host/answers/crafted_values.h"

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

// With the colour 0, a row of 3w samples in groups of four holds the lumas of
// four pixels in three groups: pixels 4k and 4k + 1 share one (its value the
// saturated sum of their lanes), 4k + 2 and 4k + 3 have one each; the samples
// after the last whole group, one at a time, are exact.
ALWAYS_INLINE void totals(const short *before, const short *frame, int w, int h, Totals &t) {
    if (h <= 4 || w <= 0) return;
    const long long grouped_samples = 3LL * w / 4 * 4;
    const int grouped = int((grouped_samples + 2) / 3);  // pixels whose luma is in a group
    for (int r = 2; r < h - 2; r += 2) {
        const long long at = (long long)(r - 1) * w;
        const short *p0 = before + at, *p1 = p0 + w, *p2 = p1 + w, *p3 = p2 + w;
        const short *n0 = frame + at, *n1 = n0 + w, *n2 = n1 + w, *n3 = n2 + w;
        long long gp = 0, ga = 0, gb = 0;
        for (int first = 0; first < grouped; first += CHUNK) {
            const int end = std::min(grouped, first + CHUNK);
            int sp = 0, sa = 0, sb = 0, top = 0;
            for (int x = first; x < end; ++x) {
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

ALWAYS_INLINE CraftedValues values(const short *before, const short *frame, int w, int h) {
    Totals t;
    totals(before, frame, w, h, t);
    return {comb_result(t.b, t.a, GAIN), comb_result(t.p, t.a, GAIN), comb_result(t.b, t.p, GAIN)};
}

CraftedValues values_plain(const short *before, const short *frame, int w, int h) {
    return values(before, frame, w, h);
}
__attribute__((target("sse2"))) CraftedValues values_sse2(const short *before, const short *frame, int w, int h) {
    return values(before, frame, w, h);
}
__attribute__((target("avx2"))) CraftedValues values_avx2(const short *before, const short *frame, int w, int h) {
    return values(before, frame, w, h);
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
