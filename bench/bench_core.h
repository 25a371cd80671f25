// What the comb benchmarks need in both builds: the memory-read floor of the
// metric, frames to measure, and a plain timing loop for programs without
// Google Benchmark (the 32-bit host under Wine).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "measure/comb_kernels.h"

// The reference, then every vector kernel this processor runs.
std::vector<const comb_kernel_info *> bench_kernels();

// Bytes comb_difference reads from the two images: 3*w samples of each row
// from 1 to comb_last_row_read(h).
long long comb_bytes_read(int h, int w);

// Reads exactly those samples with sixteen-byte loads and nothing else, and
// returns a value that depends on all of them: the floor under the metric's
// time. Plain: image after image, row after row. With `prefetch`: four rows of
// both images at a time, hinting the next four rows of each into the
// second-level cache meanwhile, which on some machines reads markedly faster
// than the hardware prefetcher alone.
unsigned comb_stream_read(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                          bool prefetch = false);

// The frame sizes both benchmarks time.
struct Geometry {
    const char *name;
    int w, h;
};
inline constexpr Geometry GEOMETRIES[] = {{"1080p", 1920, 1080}, {"2160p", 3840, 2160}};

// Frames per cold pool: about 400 MB, eleven times the 36 MB last-level cache of
// the machine this was tuned on, and still within a 32-bit process.
inline constexpr long long COLD_POOL_BYTES = 400LL << 20;

// Frames of one geometry (pitch = w), with nominal content (y 0..4096, cb and
// cr -2048..2048, random from `seed`) that changes from frame to frame. Pair i
// is frames 2i and 2i+1, so no two pairs share a frame.
struct FramePool {
    int w, h, pairs;
    unsigned seed;
    std::vector<PIXEL_YC> pixels;
    FramePool(int w, int h, int pairs, unsigned seed = 1);
    size_t frame_pixels() const { return size_t(w) * h; }
    const PIXEL_YC *cur(int pair) const {
        return pixels.data() + (2 * size_t(pair) + 1) * frame_pixels();
    }
    const PIXEL_YC *prev(int pair) const {
        return pixels.data() + 2 * size_t(pair) * frame_pixels();
    }
};

// Every vector kernel against the reference on the pool's first pair: empty when they agree, else what differed. A benchmark of a
// kernel that gives wrong values would be no benchmark.
std::string check_pool(const FramePool &pool);

// The number of pairs whose frames together take at least `bytes`.
int pairs_for_bytes(int w, int h, long long bytes);

// Median time in nanoseconds of one call of `kernel` (or, when it is null, of
// comb_stream_read with `prefetch`), cycling through the pool's pairs (all of
// them, or only pair 0 when `warm`). Each of `rounds` rounds runs for at least
// `round_seconds`.
double comb_time_pair_ns(comb_kernel kernel, const FramePool &pool, bool warm,
                         bool prefetch = false, int rounds = 5, double round_seconds = 0.2);
