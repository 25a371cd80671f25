// Which samples comb_difference reads: the one statement of it that the
// kernels, the benchmarks, the host's guard pages and the tests share.
// Images are rows of pitch pixels, 3 * pitch samples (y, cb, cr) apart.
#pragma once

// Row steps: one for each even row r from 2 with r + 2 < h, so none when h <= 4.
constexpr int comb_row_steps(int h) { return h <= 4 ? 0 : (h - 5) / 2 + 1; }

// r_last, the r of the last row step; each step reads rows r - 1 .. r + 2.
constexpr int comb_last_step(int h) { return 2 * comb_row_steps(h); }

// The last row read, r_last + 2 (h - 1 for odd h, h - 2 for even); the first is
// row 1, so row 0 is never read, nor row h - 1 when h is even. 0 when h <= 4.
constexpr int comb_last_row_read(int h) { return h <= 4 ? 0 : comb_last_step(h) + 2; }

// Samples read from each row read: the first 3 * w, nothing of the padding.
constexpr long long comb_row_samples_read(int w) { return w > 0 ? 3LL * w : 0; }

// Samples from an image's first sample to the end of the last one read (sample
// 3 * w of row r_last + 2), in 64 bits; 0 when nothing is read.
constexpr long long comb_samples_spanned(int h, int pitch, int w) {
    return comb_last_row_read(h) == 0 || w <= 0
               ? 0
               : comb_last_row_read(h) * 3LL * pitch + comb_row_samples_read(w);
}
