// The comb difference with SSE2, eight samples per vector: the baseline every
// processor that runs the plug-in has.
#include <emmintrin.h>
#include <stddef.h>

#include "comb_kernels.h"

namespace {

typedef __m128i vec;
const int VEC_SAMPLES = 8;

inline vec v_zero() { return _mm_setzero_si128(); }
inline vec v_load(const short *q) { return _mm_loadu_si128((const __m128i *)q); }
inline vec v_load_groups(const short *q, int) { return _mm_loadl_epi64((const __m128i *)q); }

// |m - x| as sat(max(m, x) - min(m, x)): min(|m - x|, 32767), which is what
// the saturated difference's saturated absolute value is, with no zero vector
// to keep in one of the eight registers.
inline vec v_deviation(vec a, vec b, vec x) {
    const vec m = _mm_srai_epi16(_mm_adds_epi16(a, b), 1);
    return _mm_subs_epi16(_mm_max_epi16(m, x), _mm_min_epi16(m, x));
}
inline vec v_lane(vec d, vec e) { return _mm_adds_epi16(d, e); }

// Pair sums, saturated to 16 bits, summed again and saturated: group values.
inline vec v_group_sums(vec g, vec f) {
    const vec one = _mm_set1_epi16(1);
    return _mm_madd_epi16(_mm_packs_epi32(_mm_madd_epi16(g, one), _mm_madd_epi16(f, one)), one);
}
inline vec v_groups(vec a, vec b) {
    return _mm_madd_epi16(_mm_packs_epi32(a, b), _mm_set1_epi16(1));
}
inline vec v_add(vec a, vec b) { return _mm_add_epi32(a, b); }
inline void v_sum_into(vec acc, long long sums[4]) {
    unsigned t[4];
    _mm_storeu_si128((__m128i *)t, acc);
    for (int i = 0; i < 4; ++i) sums[i] += t[i];
}
inline void v_leave() {}

// The main loop's cache line of two row steps, written out by hand: with only
// eight vector and six general registers in 32-bit code the compiler's own
// version spilled vectors and reloaded row addresses, and ran about 15% slower.
// Registers: xmm0 to xmm2 hold rows and means, xmm3 to xmm6 results; every row
// is an address mode away from c or c3 (p or p3).

alignas(16) const short ONES[8] = {1, 1, 1, 1, 1, 1, 1, 1};

// d = the pair sums (pmaddwd with ones) of the lanes dev(a0, a2, b1) +
// dev(b1, b3, a2), each deviation as v_deviation computes it, with e as
// scratch. a2 and b1 stay in xmm1 and xmm2 for the second deviation.
#define SSE2_LANES(a0, a2, b1, b3, d, e) \
    "movdqu " a0 ", %%xmm0\n\t"          \
    "movdqu " a2 ", %%xmm1\n\t"          \
    "paddsw %%xmm1, %%xmm0\n\t"          \
    "psraw $1, %%xmm0\n\t"               \
    "movdqu " b1 ", %%xmm2\n\t"          \
    "movdqa %%xmm0, %%xmm" #d "\n\t"     \
    "pmaxsw %%xmm2, %%xmm" #d "\n\t"     \
    "pminsw %%xmm2, %%xmm0\n\t"          \
    "psubsw %%xmm0, %%xmm" #d "\n\t"     \
    "movdqu " b3 ", %%xmm0\n\t"          \
    "paddsw %%xmm2, %%xmm0\n\t"          \
    "psraw $1, %%xmm0\n\t"               \
    "movdqa %%xmm0, %%xmm" #e "\n\t"     \
    "pmaxsw %%xmm1, %%xmm" #e "\n\t"     \
    "pminsw %%xmm1, %%xmm0\n\t"          \
    "psubsw %%xmm0, %%xmm" #e "\n\t"     \
    "paddsw %%xmm" #e ", %%xmm" #d "\n\t" \
    "pmaddwd %[one], %%xmm" #d "\n\t"

// Row k of image i ("c" or "p") at byte offset D: rows 0 to 2 from i, rows 3
// to 5 from i3, with the stride s in bytes.
#define SSE2_ROW0(D, i) #D "(%[" i "])"
#define SSE2_ROW1(D, i) #D "(%[" i "],%[s])"
#define SSE2_ROW2(D, i) #D "(%[" i "],%[s],2)"
#define SSE2_ROW3(D, i) SSE2_ROW0(D, i "3")
#define SSE2_ROW4(D, i) SSE2_ROW1(D, i "3")
#define SSE2_ROW5(D, i) SSE2_ROW2(D, i "3")

// d = the group sums of the row step on rows R0 to R3 (as v_group_sums of its
// g- and f-lanes), with e and f as scratch.
#define SSE2_STEP(D, R0, R1, R2, R3, d, e, f)                                              \
    SSE2_LANES(R0(D, "c"), R2(D, "c"), R1(D, "p"), R3(D, "p"), d, e)                       \
    SSE2_LANES(R0(D, "p"), R2(D, "p"), R1(D, "c"), R3(D, "c"), e, f)                       \
    "packssdw %%xmm" #e ", %%xmm" #d "\n\t"                                                \
    "pmaddwd %[one], %%xmm" #d "\n\t"

// One vector column at byte offset D: the steps on rows 0 to 3 (into xmm3) and
// 2 to 5 (into xmm4), their group values added to acc, as column<2, false> does.
#define SSE2_COLUMN(D)                                                                     \
    SSE2_STEP(D, SSE2_ROW0, SSE2_ROW1, SSE2_ROW2, SSE2_ROW3, 3, 4, 5)                      \
    SSE2_STEP(D, SSE2_ROW2, SSE2_ROW3, SSE2_ROW4, SSE2_ROW5, 4, 5, 6)                      \
    "packssdw %%xmm4, %%xmm3\n\t"                                                          \
    "pmaddwd %[one], %%xmm3\n\t"                                                           \
    "paddd %%xmm3, %[acc]\n\t"

// c and p point into row r-1, c3 and p3 three rows below; rows are s samples
// apart. Reads the line's 64 bytes of rows 0 to 5 of each image.
inline vec v_line2(const short *c, const short *c3, const short *p, const short *p3, ptrdiff_t s,
                   vec acc) {
    const ptrdiff_t stride = s * ptrdiff_t(sizeof(short));
    __asm__(SSE2_COLUMN(0) SSE2_COLUMN(16) SSE2_COLUMN(32) SSE2_COLUMN(48)
            : [acc] "+x"(acc)
            : [c] "r"(c), [c3] "r"(c3), [p] "r"(p), [p3] "r"(p3), [s] "r"(stride),
              [one] "m"(*(const __m128i *)ONES)
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "memory");
    return acc;
}
#define V_LINE2 v_line2

}  // namespace

#include "comb_simd_template.h"

int comb_difference_sse2(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                         int gain) {
    return comb_simd(cur, prev, h, pitch, w, gain);
}
