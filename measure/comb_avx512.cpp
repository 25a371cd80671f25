// The comb difference with AVX-512BW, thirty-two samples per vector.
#include <immintrin.h>

#include "comb_kernels.h"

namespace {

typedef __m512i vec;
const int VEC_SAMPLES = 32;

inline vec v_zero() { return _mm512_setzero_si512(); }
inline vec v_load(const short *q) { return _mm512_loadu_si512(q); }
// A masked load: the masked-out part is neither read nor able to fault.
inline vec v_load_groups(const short *q, int groups) {
    return _mm512_maskz_loadu_epi16((__mmask32)((1u << 4 * groups) - 1), q);
}

// vpabsw leaves -32768 as 0x8000, which v_lane reads as 32768.
inline vec v_deviation(vec a, vec b, vec x) {
    return _mm512_abs_epi16(_mm512_subs_epi16(_mm512_srai_epi16(_mm512_adds_epi16(a, b), 1), x));
}
inline vec v_lane(vec d, vec e) {
    return _mm512_min_epu16(_mm512_adds_epu16(d, e), _mm512_set1_epi16(32767));
}

// Pair sums, saturated to 16 bits, summed again and saturated: group values.
// Packing works within 128-bit quarters, which keeps each group's lanes together.
inline vec v_group_sums(vec g, vec f) {
    const vec one = _mm512_set1_epi16(1);
    return _mm512_madd_epi16(_mm512_packs_epi32(_mm512_madd_epi16(g, one), _mm512_madd_epi16(f, one)), one);
}
inline vec v_groups(vec a, vec b) {
    return _mm512_madd_epi16(_mm512_packs_epi32(a, b), _mm512_set1_epi16(1));
}
inline vec v_add(vec a, vec b) { return _mm512_add_epi32(a, b); }
inline void v_sum_into(vec acc, long long sums[4]) {
    unsigned t[16];
    _mm512_storeu_si512(t, acc);
    for (int i = 0; i < 16; ++i) sums[i % 4] += t[i];
}
// Legacy SSE code runs slowly while upper parts of zmm0-15 hold data (zmm16-31,
// which it cannot name, do not matter). The compiler does not reliably insert
// this on its own here.
inline void v_leave() { _mm256_zeroupper(); }

}  // namespace

#include "comb_simd_template.h"

int comb_difference_avx512(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                           int gain) {
    return comb_simd(cur, prev, h, pitch, w, gain);
}
