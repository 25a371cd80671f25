#include "comb.h"

#include <limits.h>

#include "comb_kernels.h"

const comb_kernel_info comb_reference = {"ref", comb_difference_ref, 0};

const comb_kernel_info comb_vector_kernels[] = {
    {"sse2", comb_difference_sse2, CPU_SSE2},
    {"avx2", comb_difference_avx2, CPU_SSE2 | CPU_AVX2},
    // Built with AVX-512BW enabled, which lets the compiler use AVX2 as well.
    {"avx512", comb_difference_avx512, CPU_SSE2 | CPU_AVX2 | CPU_AVX512},
};
const int comb_vector_kernel_count = sizeof comb_vector_kernels / sizeof comb_vector_kernels[0];

int comb_result(long long g_total, long long f_total, int gain) {
    long long diff = g_total - f_total;
    if (diff < 0) diff = -diff;
    diff >>= (16u - static_cast<unsigned>(gain)) & 31u;
    return diff > INT_MAX ? INT_MAX : static_cast<int>(diff);
}

namespace {

// The kernels worth running, fastest first; the reference follows them all.
// The metric is bound by memory reads, and on an AVX-512 machine (Skylake-SP)
// the AVX-512 kernel was measured slower than AVX2, natively by about 5% and in
// 32-bit code, which has only eight vector registers, by 20 to 40%: it is not
// in the list.
const char *const PREFERRED[] = {"avx2", "sse2"};

const comb_kernel_info *active;

}  // namespace

const comb_kernel_info *comb_find_kernel(const char *name) {
    return find_kernel(comb_reference, comb_vector_kernels, comb_vector_kernel_count, name);
}

const comb_kernel_info *comb_pick_kernel(unsigned cpu) {
    return &pick_kernel(comb_reference, comb_vector_kernels, comb_vector_kernel_count, PREFERRED,
                        cpu);
}

const comb_kernel_info *comb_active_kernel(void) {
    const comb_kernel_info *k = __atomic_load_n(&active, __ATOMIC_ACQUIRE);
    if (!k) {
        // Every thread that gets here picks the same kernel.
        k = comb_pick_kernel(cpu_features());
        __atomic_store_n(&active, k, __ATOMIC_RELEASE);
    }
    return k;
}

int comb_difference(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w, int gain) {
    return comb_active_kernel()->run(cur, prev, h, pitch, w, gain);
}
