#include "comb.h"

#include <limits.h>

#include "comb_kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

const comb_kernel_info comb_reference = {"ref", comb_difference_ref, 0};

const comb_kernel_info comb_vector_kernels[] = {
    {"sse2", comb_difference_sse2, COMB_SSE2},
    {"avx2", comb_difference_avx2, COMB_SSE2 | COMB_AVX2},
    // Built with AVX-512BW enabled, which lets the compiler use AVX2 as well.
    {"avx512", comb_difference_avx512, COMB_SSE2 | COMB_AVX2 | COMB_AVX512},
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

bool same_text(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

#if defined(__i386__) || defined(__x86_64__)
// XCR0: the register state the operating system saves on a context switch.
unsigned long long enabled_state() {
    unsigned lo, hi;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));  // xgetbv
    return (unsigned long long)hi << 32 | lo;
}
#endif

const comb_kernel_info *active;

}  // namespace

unsigned comb_cpu_features(void) {
    unsigned features = 0;
#if defined(__i386__) || defined(__x86_64__)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    if (d & bit_SSE2) features |= COMB_SSE2;
    const bool os_saves_avx = (c & bit_OSXSAVE) && (c & bit_AVX);
    if (!os_saves_avx || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return features;
    const unsigned long long state = enabled_state();
    // SSE and YMM state; for AVX-512 also the opmask and upper ZMM halves, and
    // in 64-bit code the registers zmm16-31, which 32-bit code cannot reach.
    const unsigned long long ymm = 0x6;
#if defined(__x86_64__)
    const unsigned long long zmm = 0xe6;
#else
    const unsigned long long zmm = 0x66;
#endif
    if ((state & ymm) == ymm && (b & bit_AVX2)) features |= COMB_AVX2;
    if ((state & zmm) == zmm && (b & bit_AVX512F) && (b & bit_AVX512BW)) features |= COMB_AVX512;
#endif
    return features;
}

const comb_kernel_info *comb_find_kernel(const char *name) {
    if (!name) return nullptr;
    if (same_text(name, comb_reference.name)) return &comb_reference;
    for (int i = 0; i < comb_vector_kernel_count; ++i)
        if (same_text(name, comb_vector_kernels[i].name)) return &comb_vector_kernels[i];
    return nullptr;
}

const comb_kernel_info *comb_pick_kernel(unsigned cpu) {
    for (const char *name : PREFERRED) {
        const comb_kernel_info *kernel = comb_find_kernel(name);
        if (kernel && comb_kernel_runs(*kernel, cpu)) return kernel;
    }
    return &comb_reference;
}

const comb_kernel_info *comb_active_kernel(void) {
    const comb_kernel_info *k = __atomic_load_n(&active, __ATOMIC_ACQUIRE);
    if (!k) {
        // Every thread that gets here picks the same kernel.
        k = comb_pick_kernel(comb_cpu_features());
        __atomic_store_n(&active, k, __ATOMIC_RELEASE);
    }
    return k;
}

int comb_difference(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w, int gain) {
    return comb_active_kernel()->run(cur, prev, h, pitch, w, gain);
}
