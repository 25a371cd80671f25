// The comb difference with AVX2, sixteen samples per vector.
#include <immintrin.h>

#include "comb_kernels.h"

namespace {

typedef __m256i vec;
const int VEC_SAMPLES = 16;

inline vec v_zero() { return _mm256_setzero_si256(); }
inline vec v_load(const short *q) { return _mm256_loadu_si256((const __m256i *)q); }
// A masked load: the masked-out part is neither read nor able to fault.
inline vec v_load_groups(const short *q, int groups) {
    const vec mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(2 * groups),
                                        _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    return _mm256_maskload_epi32((const int *)q, mask);
}

// vpabsw leaves -32768 as 0x8000, which v_lane reads as 32768.
inline vec v_deviation(vec a, vec b, vec x) {
    return _mm256_abs_epi16(_mm256_subs_epi16(_mm256_srai_epi16(_mm256_adds_epi16(a, b), 1), x));
}
inline vec v_lane(vec d, vec e) {
    return _mm256_min_epu16(_mm256_adds_epu16(d, e), _mm256_set1_epi16(32767));
}

// Pair sums, saturated to 16 bits, summed again and saturated: group values.
// Packing works within 128-bit halves, which keeps each group's lanes together.
inline vec v_group_sums(vec g, vec f) {
    const vec one = _mm256_set1_epi16(1);
    return _mm256_madd_epi16(_mm256_packs_epi32(_mm256_madd_epi16(g, one), _mm256_madd_epi16(f, one)), one);
}
inline vec v_groups(vec a, vec b) {
    return _mm256_madd_epi16(_mm256_packs_epi32(a, b), _mm256_set1_epi16(1));
}
inline vec v_add(vec a, vec b) { return _mm256_add_epi32(a, b); }
inline void v_sum_into(vec acc, long long sums[4]) {
    unsigned t[8];
    _mm256_storeu_si256((__m256i *)t, acc);
    for (int i = 0; i < 8; ++i) sums[i % 4] += t[i];
}
// Legacy SSE code runs slowly while upper halves of the ymm registers hold
// data. The compiler does not reliably insert this on its own here.
inline void v_leave() { _mm256_zeroupper(); }

}  // namespace

#include "comb_simd_template.h"

int comb_difference_avx2(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                         int gain) {
    return comb_simd(cur, prev, h, pitch, w, gain);
}
