// What the processor and its operating system let code use, and the one rule
// by which a family of kernels (the metric's, the reader's conversion) picks
// the one to run. A family is a reference, plain code that needs nothing, and
// a table of vector kernels by instruction set, each with a name and the
// feature bits it needs; it names the vector kernels worth running, fastest
// first. Header only: the plug-in and the host include it as it is.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

// Instruction sets, as bits of a feature mask. AVX2 and AVX-512BW count only
// when the operating system also saves their register state.
enum : unsigned {
    CPU_SSE2 = 1,
    CPU_AVX2 = 2,
    CPU_AVX512 = 4,  // AVX-512F and AVX-512BW
};

// What this processor and operating system support, as a feature mask.
inline unsigned cpu_features(void) {
    unsigned features = 0;
#if defined(__i386__) || defined(__x86_64__)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    if (d & bit_SSE2) features |= CPU_SSE2;
    const bool os_saves_avx = (c & bit_OSXSAVE) && (c & bit_AVX);
    if (!os_saves_avx || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return features;
    // XCR0: the register state the operating system saves on a context switch.
    unsigned lo, hi;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));  // xgetbv
    const unsigned long long state = (unsigned long long)hi << 32 | lo;
    // SSE and YMM state; for AVX-512 also the opmask and upper ZMM halves, and
    // in 64-bit code the registers zmm16-31, which 32-bit code cannot reach.
    const unsigned long long ymm = 0x6;
#if defined(__x86_64__)
    const unsigned long long zmm = 0xe6;
#else
    const unsigned long long zmm = 0x66;
#endif
    if ((state & ymm) == ymm && (b & bit_AVX2)) features |= CPU_AVX2;
    if ((state & zmm) == zmm && (b & bit_AVX512F) && (b & bit_AVX512BW)) features |= CPU_AVX512;
#endif
    return features;
}

// Whether a processor with the feature mask `cpu` can run the kernel.
template <class Kernel>
bool kernel_runs(const Kernel &kernel, unsigned cpu) {
    return (kernel.needs & ~cpu) == 0;
}

inline bool same_kernel_name(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// The reference or the vector kernel of that name; null for any other name.
template <class Kernel>
const Kernel *find_kernel(const Kernel &reference, const Kernel *vector, int count,
                          const char *name) {
    if (!name) return nullptr;
    if (same_kernel_name(name, reference.name)) return &reference;
    for (int i = 0; i < count; ++i)
        if (same_kernel_name(name, vector[i].name)) return &vector[i];
    return nullptr;
}

// The kernel to run on a processor with the feature mask `cpu`: the first of
// `preferred` it can run, else the reference.
template <class Kernel, int N>
const Kernel &pick_kernel(const Kernel &reference, const Kernel *vector, int count,
                          const char *const (&preferred)[N], unsigned cpu) {
    for (const char *name : preferred) {
        const Kernel *kernel = find_kernel(reference, vector, count, name);
        if (kernel && kernel_runs(*kernel, cpu)) return *kernel;
    }
    return reference;
}
