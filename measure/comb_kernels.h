// Implementations of comb_difference. Every kernel returns exactly what the
// reference returns, for every geometry and every sample content.
#pragma once

#include "plugin/pixel.h"

typedef int (*comb_kernel)(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                           int gain);

// Plain code that follows the definition step by step; the yardstick for the others.
int comb_difference_ref(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                        int gain);

// Shared by every kernel: exact totals in, shifted and saturated result out.
int comb_result(long long g_total, long long f_total, int gain);

// Vector kernels. Each may run only where comb_cpu_features() reports what it needs.
int comb_difference_sse2(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                         int gain);
int comb_difference_avx2(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                         int gain);
int comb_difference_avx512(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                           int gain);

// Instruction sets, as bits of a feature mask. AVX2 and AVX-512BW count only
// when the operating system also saves their register state.
enum {
    COMB_SSE2 = 1,
    COMB_AVX2 = 2,
    COMB_AVX512 = 4,  // AVX-512F and AVX-512BW
};

struct comb_kernel_info {
    const char *name;  // as VELTHANE_KERNEL names it
    comb_kernel run;
    unsigned needs;  // feature bits the kernel requires
};

// Every kernel: the reference first, then by instruction set, each needing more
// than the one before.
extern const comb_kernel_info comb_kernels[];
extern const int comb_kernel_count;

// What this processor and operating system support.
unsigned comb_cpu_features(void);

// The kernel for a VELTHANE_KERNEL value on a machine with the given features:
// the requested one if it can run, else the last one before it in comb_kernels
// that can. Without a request (null, or a name that is none of the kernels'),
// the same for "avx2", the fastest measured. Never one the features do not allow.
const comb_kernel_info *comb_pick_kernel(const char *request, unsigned features);

// The kernel comb_difference uses: picked once, on first use, from
// VELTHANE_KERNEL and comb_cpu_features().
const comb_kernel_info *comb_active_kernel(void);
