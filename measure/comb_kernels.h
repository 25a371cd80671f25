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
