/*
 * Builds random frame pairs, checks the comb kernels on them, and times either a kernel or a bare
 * read of the same samples. Both read paths, read_row and read_blocks, OR what they load into an
 * accumulator, so the result depends on each sample and the compiler cannot drop the loads.
 * comb_time_pair_ns takes its kernel as given: bench_kernels picks those the processor runs and
 * check_pool compares their results, so both belong before any timing.
 */
#include "bench/bench_core.h"

#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "measure/comb_geometry.h"

namespace {

// Sixteen-byte loads, four per cache line, folded with OR: the loads are all the work.
__attribute__((target("sse2"))) inline __m128i or_line(__m128i a, const short *s) {
    // Unaligned loads, since s is only sure to be aligned as a short.
    a = _mm_or_si128(a, _mm_loadu_si128((const __m128i *)s));
    a = _mm_or_si128(a, _mm_loadu_si128((const __m128i *)(s + 8)));
    a = _mm_or_si128(a, _mm_loadu_si128((const __m128i *)(s + 16)));
    return _mm_or_si128(a, _mm_loadu_si128((const __m128i *)(s + 24)));
}

// Leaves two 16-bit lanes, not one: a bit set in any of the eight lanes ends up set in one of
// those two.
__attribute__((target("sse2"))) unsigned fold(__m128i a) {
    a = _mm_or_si128(a, _mm_srli_si128(a, 8));
    a = _mm_or_si128(a, _mm_srli_si128(a, 4));
    return unsigned(_mm_cvtsi128_si32(a));
}

// Samples [from, n) of a row, one at a time.
unsigned or_samples(const short *s, long long from, long long n) {
    unsigned v = 0;
    // The mask undoes sign extension, so a sample of -1 counts as 0xFFFF here, as it does in a
    // vector lane.
    for (long long i = from; i < n; ++i) v |= unsigned(s[i]) & 0xFFFF;
    return v;
}

// Two accumulators make two independent chains of ORs, so neither waits for the other. For n =
// 2160 the first loop takes 2112 samples, the second 32 and or_samples the last 16.
__attribute__((target("sse2"))) unsigned read_row(const short *s, long long n) {
    __m128i a = _mm_setzero_si128(), b = a;
    long long i = 0;
    for (; i + 64 <= n; i += 64) a = or_line(a, s + i), b = or_line(b, s + i + 32);
    for (; i + 32 <= n; i += 32) a = or_line(a, s + i);
    return fold(_mm_or_si128(a, b)) | or_samples(s, i, n);
}

// Rows BLOCK at a time from both images, a cache line of each per step, with a
// hint for the same line of each row of the next block: the access pattern that
// gave the fastest reads found on the machine this was tuned on.
const int BLOCK = 4;

__attribute__((target("sse2"))) unsigned read_blocks(const short *c, const short *p,
                                                     long long stride, long long n, int first,
                                                     int last) {
    __m128i a = _mm_setzero_si128();
    unsigned v = 0;
    for (int r = first; r <= last; r += BLOCK) {
        const int rows = last - r + 1 < BLOCK ? last - r + 1 : BLOCK;
        const short *next[2 * BLOCK];
        for (int k = 0; k < BLOCK; ++k) {
            // Clamped so that no hint goes beyond the rows to be read: with last = 10, the block
            // at row 5 hints rows 9, 10, 10 and 10.
            const int row = r + BLOCK + k < last ? r + BLOCK + k : last;
            next[k] = c + row * stride;
            next[BLOCK + k] = p + row * stride;
        }
        const short *cb = c + r * stride, *pb = p + r * stride;
        long long i = 0;
        if (rows == BLOCK)
            for (; i + 32 <= n; i += 32) {
                for (int k = 0; k < 2 * BLOCK; ++k)
                    _mm_prefetch((const char *)(next[k] + i), _MM_HINT_T1);
                for (int k = 0; k < BLOCK; ++k)
                    a = or_line(or_line(a, cb + k * stride + i), pb + k * stride + i);
            }
        for (int k = 0; k < rows; ++k) {
            // i is still 0 when the block has fewer than BLOCK rows or a row has fewer than 32
            // samples, and such rows are read whole. Otherwise only the samples after the last
            // full 32 remain.
            if (i == 0) {
                v |= read_row(cb + k * stride, n) | read_row(pb + k * stride, n);
            } else {
                v |= or_samples(cb + k * stride, i, n) | or_samples(pb + k * stride, i, n);
            }
        }
    }
    return v | fold(a);
}

}  // namespace

// Rows are read from 1 on, so the number of the last one is also their count. 2LL comes first to
// keep the whole product in 64 bits.
long long comb_bytes_read(int h, int w) {
    return 2LL * comb_last_row_read(h) * comb_row_samples_read(w) * long(sizeof(short));
}

unsigned comb_stream_read(const PIXEL_YC *cur, const PIXEL_YC *prev, int h, int pitch, int w,
                          bool prefetch) {
    const int last = comb_last_row_read(h);
    // Both count shorts, not pixels: an image is walked as one array of shorts from its first y,
    // which relies on PIXEL_YC being three packed shorts with y in front.
    const long long stride = 3LL * pitch, n = comb_row_samples_read(w);
    if (last == 0 || n == 0) return 0;
    unsigned v = 0;
    if (prefetch) return read_blocks(&cur->y, &prev->y, stride, n, 1, last);
    for (const PIXEL_YC *image : {cur, prev})
        for (int r = 1; r <= last; ++r) v |= read_row(&image->y + r * stride, n);
    return v;
}

FramePool::FramePool(int w_, int h_, int pairs_, unsigned seed_)
    : w(w_), h(h_), pairs(pairs_), seed(seed_), pixels(2 * size_t(pairs_) * size_t(w_) * h_) {
    // splitmix64, its high 32 bits scaled to each range without a division.
    std::uint64_t state = std::uint64_t(seed) << 32;
    auto sample = [&state](int lo, int hi) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Both ranges hold 4097 values. A high half of 0x80000000 gives 4097 * 2^31 >> 32 = 2048,
        // hence y = 2048 or cb = 0; the largest high half gives 4096, so hi can be reached but not
        // passed.
        return short(lo + int((z >> 32) * std::uint32_t(hi - lo + 1) >> 32));
    };
    // One generator state runs through the whole pool, so a seed gives the same pixels again only
    // while the order of these draws is kept.
    for (PIXEL_YC &p : pixels) {
        p.y = sample(0, 4096);
        p.cb = sample(-2048, 2048);
        p.cr = sample(-2048, 2048);
    }
}

std::vector<const comb_kernel_info *> bench_kernels() {
    const unsigned cpu = cpu_features();
    std::vector<const comb_kernel_info *> kernels{&comb_reference};
    for (int i = 0; i < comb_vector_kernel_count; ++i)
        if (kernel_runs(comb_vector_kernels[i], cpu)) kernels.push_back(&comb_vector_kernels[i]);
    return kernels;
}

std::string check_pool(const FramePool &pool) {
    std::string differences;
    // The reference is in this list too, so its own run entry is held against comb_difference_ref.
    // A mismatch adds a line and the check goes on.
    for (const comb_kernel_info *kernel : bench_kernels())
        for (const bool swapped : {false, true}) {
            const PIXEL_YC *a = swapped ? pool.prev(0) : pool.cur(0), *b = swapped ? pool.cur(0) : pool.prev(0);
            const int want = comb_difference_ref(a, b, pool.h, pool.w, pool.w, 16);
            const int got = kernel->run(a, b, pool.h, pool.w, pool.w, 16);
            if (got != want)
                differences += std::string(kernel->name) + " gives " + std::to_string(got) +
                               ", the reference " + std::to_string(want) + ", on the benchmark's first pair" +
                               (swapped ? " swapped" : "") + "\n";
        }
    return differences;
}

int pairs_for_bytes(int w, int h, long long bytes) {
    const long long pair = 2LL * w * h * sizeof(PIXEL_YC);
    // Rounds up, and gives one pair even for 0 bytes. At 1920x1080 and 6 bytes a pixel a pair
    // takes 24883200 bytes, so 400 MB (419430400) needs 17 pairs.
    return int(std::max(1LL, (bytes + pair - 1) / pair));
}

double comb_time_pair_ns(comb_kernel kernel, const FramePool &pool, bool warm, bool prefetch,
                         int rounds, double round_seconds) {
    typedef std::chrono::steady_clock clock;
    const int pairs = warm ? 1 : pool.pairs;
    std::vector<double> times;
    volatile unsigned sink = 0;
    int pair = 0;
    for (int round = 0; round < rounds; ++round) {
        long long calls = 0;
        const clock::time_point start = clock::now();
        double elapsed;
        do {
            // The clock is read once per pass over the pairs, not per call. A round ends only
            // after a whole pass, so each pair weighs the same and the next round starts at pair 0
            // again.
            for (int k = 0; k < pairs; ++k, ++calls) {
                const PIXEL_YC *c = pool.cur(pair), *p = pool.prev(pair);
                // Writing each result to a volatile keeps the compiler from removing the calls.
                sink = sink + unsigned(kernel ? kernel(c, p, pool.h, pool.w, pool.w, 16)
                                              : int(comb_stream_read(c, p, pool.h, pool.w, pool.w,
                                                                     prefetch)));
                pair = pair + 1 == pairs ? 0 : pair + 1;
            }
            elapsed = std::chrono::duration<double>(clock::now() - start).count();
        } while (elapsed < round_seconds);
        times.push_back(elapsed * 1e9 / double(calls));
    }
    std::sort(times.begin(), times.end());
    // For an even number of rounds this is the upper of the two middle times. It needs at least
    // one round.
    return times[times.size() / 2];
}
