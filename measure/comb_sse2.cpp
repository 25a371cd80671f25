// The comb difference with SSE2, eight samples per vector: the baseline every
// processor that runs the plug-in has.
#include <emmintrin.h>

#include "comb_kernels.h"

namespace {

typedef __m128i vec;
const int VEC_SAMPLES = 8;

inline vec v_zero() { return _mm_setzero_si128(); }
inline vec v_load(const short *q) { return _mm_loadu_si128((const __m128i *)q); }
inline vec v_load_groups(const short *q, int) { return _mm_loadl_epi64((const __m128i *)q); }

// The absolute value as max(e, sat(0 - e)), so that -32768 gives 32767.
inline vec v_deviation(vec a, vec b, vec x) {
    const vec e = _mm_subs_epi16(_mm_srai_epi16(_mm_adds_epi16(a, b), 1), x);
    return _mm_max_epi16(e, _mm_subs_epi16(_mm_setzero_si128(), e));
}
inline vec v_lane(vec d, vec e) { return _mm_adds_epi16(d, e); }

// Pair sums, saturated to 16 bits, summed again and saturated: group values.
inline vec v_groups(vec ga, vec fa, vec gb, vec fb) {
    const vec one = _mm_set1_epi16(1);
    const vec a =
        _mm_madd_epi16(_mm_packs_epi32(_mm_madd_epi16(ga, one), _mm_madd_epi16(fa, one)), one);
    const vec b =
        _mm_madd_epi16(_mm_packs_epi32(_mm_madd_epi16(gb, one), _mm_madd_epi16(fb, one)), one);
    return _mm_madd_epi16(_mm_packs_epi32(a, b), one);
}
inline vec v_add(vec a, vec b) { return _mm_add_epi32(a, b); }
inline void v_sum_into(vec acc, long long sums[4]) {
    unsigned t[4];
    _mm_storeu_si128((__m128i *)t, acc);
    for (int i = 0; i < 4; ++i) sums[i] += t[i];
}
inline void v_leave() {}

}  // namespace

#include "comb_simd_template.h"

int comb_difference_sse2(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                         int gain) {
    return comb_simd(cur, prev, h, pitch, w, gain);
}
