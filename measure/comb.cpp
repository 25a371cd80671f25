#include "comb.h"

#include "comb_kernels.h"

int comb_difference(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w, int gain) {
    return comb_difference_ref(cur, prev, h, pitch, w, gain);
}
