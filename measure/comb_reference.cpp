/*
 * Walks the rows two at a time, and in each step sums how far samples stray from the mean of their
 * vertical neighbours in the other image. Whole groups of four samples go through 16-bit
 * saturating steps, leftover ones through exact arithmetic, and comb_result reduces the two
 * totals.
 */
#include "comb_kernels.h"

namespace {

int sat16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// |x - avg(a, b)| in saturating 16-bit steps: sum, halve, subtract, absolute
// value; an absolute value of -32768 saturates to 32767.
int grouped_deviation(int a, int b, int x) {
    // The inner clamp shows in the result: a = b = 32767 with x = 0 gives 16383 here, but 32767 in
    // exact_deviation.
    int e = sat16((sat16(a + b) >> 1) - x);
    return e == -32768 ? 32767 : e < 0 ? -e : e;
}

// The same deviation in exact arithmetic, up to 65535.
int exact_deviation(int a, int b, int x) {
    int e = ((a + b) >> 1) - x;
    return e < 0 ? -e : e;
}

}  // namespace

int comb_difference_ref(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                        int gain) {
    if (h <= 4) return 0;
    const short *c = &cur->y;
    const short *p = &prev->y;
    const long long stride = 3LL * pitch;
    const long long n = w > 0 ? 3LL * w : 0;
    // For w = 5, n is 15: twelve samples are grouped, three left for the exact loop.
    const long long grouped = n >= 4 ? n / 4 * 4 : 0;
    long long g_total = 0, f_total = 0;
    for (int r = 2; r < h - 2; r += 2) {
        // Rows r-1 .. r+2 of both images.
        const short *c0 = c + (r - 1) * stride, *c1 = c0 + stride, *c2 = c1 + stride,
                    *c3 = c2 + stride;
        const short *p0 = p + (r - 1) * stride, *p1 = p0 + stride, *p2 = p1 + stride,
                    *p3 = p2 + stride;
        long long g = 0, f = 0;
        for (long long j = 0; j < grouped; j += 4) {
            int g_lane[4], f_lane[4];
            for (int k = 0; k < 4; ++k) {
                long long i = j + k;
                // g weaves odd rows of cur with even rows of prev, f the reverse.
                int d1 = grouped_deviation(c0[i], c2[i], p1[i]);
                int d4 = grouped_deviation(p1[i], p3[i], c2[i]);
                int d2 = grouped_deviation(p0[i], p2[i], c1[i]);
                int d3 = grouped_deviation(c1[i], c3[i], p2[i]);
                g_lane[k] = sat16(d4 + d1);
                f_lane[k] = sat16(d3 + d2);
            }
            g += sat16(sat16(g_lane[0] + g_lane[2]) + sat16(g_lane[1] + g_lane[3]));
            f += sat16(sat16(f_lane[0] + f_lane[2]) + sat16(f_lane[1] + f_lane[3]));
        }
        for (long long i = grouped; i < n; ++i) {
            g += exact_deviation(c0[i], c2[i], p1[i]) + exact_deviation(p1[i], p3[i], c2[i]);
            f += exact_deviation(p0[i], p2[i], c1[i]) + exact_deviation(c1[i], c3[i], p2[i]);
        }
        // Shifting per row step drops each remainder: two steps with g = 15 add 0, where shifting
        // their sum would give 1.
        g_total += g >> 4;
        f_total += f >> 4;
    }
    return comb_result(g_total, f_total, gain);
}
