// The body of every vector kernel, included once by each kernel's file after it
// has defined, for its own instruction set:
//
//   vec, VEC_SAMPLES        a vector of VEC_SAMPLES 16-bit samples (8, 16 or 32)
//   v_zero()                all zero
//   v_load(q)               VEC_SAMPLES samples at q
//   v_load_groups(q, n)     the first 4*n samples at q, 0 < 4*n < VEC_SAMPLES, the
//                           rest zero; reads nothing past q + 4*n
//   v_deviation(a, b, x)    per sample |sat(sat(a + b) >> 1 - x)|, any value that
//                           is 32767 or more standing for 32767 (at most 32768)
//   v_lane(d, e)            per sample min(d + e, 32767) for two such deviations
//   v_group_sums(g, f)      from one row step's g- and f-lanes: for each group of
//                           four lanes the sum of its two pair sums, each pair
//                           sum saturated to 16 bits, in 32-bit elements; per
//                           128 bits two groups of g, then two of f
//   v_groups(a, b)          from the v_group_sums of two row steps a and b: their
//                           group values (see below) summed into 32-bit element
//                           4k + 0 (g of a), 4k + 1 (f of a), 4k + 2, 4k + 3 (b)
//   v_add(acc, x)           32-bit addition
//   v_sum_into(acc, sums)   sums[i % 4] += element i of acc, for every i
//   v_leave()               returns the vector registers to the state that lets
//                           the caller's SSE code run at full speed
//
// Everything here has internal linkage: each kernel's file is built for its own
// instruction set, and a shared out-of-line copy could run on a processor that
// lacks it.
//
// A group's four lanes are non-negative, so sat(sat(L0 + L2) + sat(L1 + L3))
// equals min(L0 + L1 + L2 + L3, 32767) and any pairing of the lanes gives it;
// the same holds for the clamps inside v_deviation and v_lane, so every
// saturation after the neighbour sum may be done as one clamp at the end.

#include <stddef.h>
#include <xmmintrin.h>

#include "comb_geometry.h"
#include "comb_kernels.h"

namespace {

// Samples of one 64-byte cache line; the unit of the main loop and its prefetches.
const ptrdiff_t LINE = 32;

// Each vector column adds at most 2 * 32767 to each 32-bit element of the
// accumulator; it is emptied into 64-bit sums at least every 32767 columns.
const ptrdiff_t CHUNK = 4096 * LINE;
static_assert(CHUNK / VEC_SAMPLES <= 32767, "a chunk could overflow the 32-bit accumulator");
static_assert(LINE % VEC_SAMPLES == 0, "a cache line holds whole vectors");

template <bool PARTIAL>
inline vec load(const short *q, int groups) {
    return PARTIAL ? v_load_groups(q, groups) : v_load(q);
}

// The lanes d + e of deviations d = dev(a0, a2, b1) and e = dev(b1, b3, a2),
// from rows a0 and a2 of one image and b1 and b3 of the other: a row step's
// g-lanes (d1 + d4) or f-lanes (d2 + d3). Reading only four of the step's
// eight rows keeps few vectors live: in 32-bit code there are only eight
// registers.
template <bool PARTIAL>
inline vec lanes(const short *a0, const short *a2, const short *b1, const short *b3, int groups) {
    const vec r0 = load<PARTIAL>(a0, groups), r2 = load<PARTIAL>(a2, groups);
    const vec r1 = load<PARTIAL>(b1, groups), r3 = load<PARTIAL>(b3, groups);
    return v_lane(v_deviation(r0, r2, r1), v_deviation(r1, r3, r2));
}

// One vector column of STEPS row steps (1, or 2 sharing rows 2 and 3): c and p
// point into row r-1, c3 and p3 three rows below, rows are s samples apart.
// Each step's lanes are reduced before the next step's are computed, so that
// few vectors are live at once.
template <int STEPS, bool PARTIAL>
inline vec column(const short *c, const short *c3, const short *p, const short *p3, ptrdiff_t s,
                  int groups = 0) {
    const vec a = v_group_sums(lanes<PARTIAL>(c, c + 2 * s, p + s, p3, groups),
                               lanes<PARTIAL>(p, p + 2 * s, c + s, c3, groups));
    if (STEPS == 1) return v_groups(a, v_zero());
    const vec b = v_group_sums(lanes<PARTIAL>(c + 2 * s, c3 + s, p3, p3 + 2 * s, groups),
                               lanes<PARTIAL>(p + 2 * s, p3 + s, c3, c3 + 2 * s, groups));
    return v_groups(a, b);
}

// acc plus the columns of one cache line (LINE samples) of STEPS row steps. A
// kernel may define V_LINE2 as its own function for the two-step line, the
// loop every full pass spends its time in.
template <int STEPS>
inline vec line(const short *c, const short *c3, const short *p, const short *p3, ptrdiff_t s,
                vec acc) {
#ifdef V_LINE2
    if (STEPS == 2) return V_LINE2(c, c3, p, p3, s, acc);
#endif
#pragma GCC unroll 4
    for (ptrdiff_t k = 0; k < LINE; k += VEC_SAMPLES)
        acc = v_add(acc, column<STEPS, false>(c + k, c3 + k, p + k, p3 + k, s));
    return acc;
}

// Adds the g and f sums of the first `grouped` samples (a multiple of 4) of
// STEPS row steps to sums[0], sums[1] (first step) and sums[2], sums[3].
// Meanwhile hints the eight rows in `next`, those the following pass reads
// first, into the second-level cache: the hardware prefetcher alone ramps up
// too late on the four new rows per image that every pass starts.
template <int STEPS>
void pass_groups(const short *c, const short *p, ptrdiff_t s, ptrdiff_t grouped,
                 const short *const next[8], long long sums[4]) {
    const short *c3 = c + 3 * s, *p3 = p + 3 * s;
    const ptrdiff_t full = grouped - grouped % VEC_SAMPLES;
    ptrdiff_t j = 0;
    while (j < full) {
        const ptrdiff_t end = full - j > CHUNK ? j + CHUNK : full;
        vec acc = v_zero();
        for (; j + LINE <= end; j += LINE) {
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) _mm_prefetch((const char *)(next[k] + j), _MM_HINT_T1);
            acc = line<STEPS>(c + j, c3 + j, p + j, p3 + j, s, acc);
        }
        for (; j < end; j += VEC_SAMPLES)
            acc = v_add(acc, column<STEPS, false>(c + j, c3 + j, p + j, p3 + j, s));
        v_sum_into(acc, sums);
    }
    if (full < grouped)
        v_sum_into(column<STEPS, true>(c + full, c3 + full, p + full, p3 + full, s,
                                       int((grouped - full) / 4)),
                   sums);
}

// The single samples [from, n) of the row step at c and p (row r-1), exact.
void add_tail(const short *c, const short *p, ptrdiff_t s, ptrdiff_t from, ptrdiff_t n,
              long long *g, long long *f) {
    const short *c1 = c + s, *c2 = c1 + s, *c3 = c2 + s;
    const short *p1 = p + s, *p2 = p1 + s, *p3 = p2 + s;
    for (ptrdiff_t i = from; i < n; ++i) {
        const int d1 = ((c[i] + c2[i]) >> 1) - p1[i], d4 = ((p1[i] + p3[i]) >> 1) - c2[i];
        const int d2 = ((p[i] + p2[i]) >> 1) - c1[i], d3 = ((c1[i] + c3[i]) >> 1) - p2[i];
        *g += (d1 < 0 ? -d1 : d1) + (d4 < 0 ? -d4 : d4);
        *f += (d2 < 0 ? -d2 : d2) + (d3 < 0 ? -d3 : d3);
    }
}

// The whole metric, two row steps per pass over the rows: the second step's
// first two rows are the first one's last two, so a pass loads six rows per
// image instead of eight.
int comb_simd(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w, int gain) {
    if (h <= 4 || w <= 0) return 0;
    const short *c = &cur->y, *p = &prev->y;
    const ptrdiff_t s = ptrdiff_t(3) * pitch;
    const ptrdiff_t n = ptrdiff_t(comb_row_samples_read(w));
    const ptrdiff_t grouped = n & ~ptrdiff_t(3);
    const int r_last = comb_last_step(h);
    const int last_row = comb_last_row_read(h);
    long long g_total = 0, f_total = 0;
    for (int r = 2; r <= r_last; r += 4) {
        const bool two = r + 2 <= r_last;
        const short *c0 = c + (r - 1) * s, *p0 = p + (r - 1) * s;
        // The next pass's new rows, r+5 .. r+8; past the last row read, that row
        // again, so that nothing outside the metric's rows is touched.
        const short *next[8];
        for (int k = 0; k < 4; ++k) {
            const int row = r + 5 + k < last_row ? r + 5 + k : last_row;
            next[k] = c + row * s;
            next[4 + k] = p + row * s;
        }
        long long sums[4] = {0, 0, 0, 0};
        if (two)
            pass_groups<2>(c0, p0, s, grouped, next, sums);
        else
            pass_groups<1>(c0, p0, s, grouped, next, sums);
        add_tail(c0, p0, s, grouped, n, &sums[0], &sums[1]);
        g_total += sums[0] >> 4;
        f_total += sums[1] >> 4;
        if (two) {
            add_tail(c0 + 2 * s, p0 + 2 * s, s, grouped, n, &sums[2], &sums[3]);
            g_total += sums[2] >> 4;
            f_total += sums[3] >> 4;
        }
    }
    v_leave();
    return comb_result(g_total, f_total, gain);
}

}  // namespace
