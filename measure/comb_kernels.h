// Implementations of comb_difference. Every kernel returns exactly what the
// reference returns, for every geometry and every sample content.
#pragma once

#include "kernel_pick.h"
#include "plugin/pixel.h"

typedef int (*comb_kernel)(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                           int gain);

// Plain code that follows the definition step by step; the yardstick for the others.
int comb_difference_ref(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                        int gain);

// Shared by every kernel: exact totals in, shifted and saturated result out.
int comb_result(long long g_total, long long f_total, int gain);

// Vector kernels. Each may run only where cpu_features() reports what it needs.
int comb_difference_sse2(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                         int gain);
int comb_difference_avx2(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                         int gain);
int comb_difference_avx512(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                           int gain);

struct comb_kernel_info {
    const char *name;  // "ref", "sse2", "avx2", "avx512"
    comb_kernel run;
    unsigned needs;  // CPU_ bits the kernel requires
};

// The reference, which needs nothing.
extern const comb_kernel_info comb_reference;

// The vector kernels by instruction set, each needing more than the one before.
extern const comb_kernel_info comb_vector_kernels[];
extern const int comb_vector_kernel_count;

// The reference or the vector kernel of that name; null for any other name.
const comb_kernel_info *comb_find_kernel(const char *name);

// The kernel to run on a processor with the feature mask `cpu`: the first of the
// preferred order (AVX2, SSE2) it can run, else the reference.
const comb_kernel_info *comb_pick_kernel(unsigned cpu);

// The kernel comb_difference uses: comb_pick_kernel(cpu_features()), picked
// once, on first use.
const comb_kernel_info *comb_active_kernel(void);
