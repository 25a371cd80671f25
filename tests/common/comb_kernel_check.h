// Differential checking of the comb kernels against the reference, shared by the
// native tests (under the sanitizers) and the 32-bit tests under Wine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "measure/comb_kernels.h"

// splitmix64: the same sequence on every platform, so a seed printed by one
// build reproduces its case in the other.
struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough over [lo, hi].
    int range(int lo, int hi) { return lo + int(next() % uint64_t(int64_t(hi) - lo + 1)); }
    bool one_in(int n) { return next() % unsigned(n) == 0; }
};

// Test names and messages show a kernel by its name.
inline void PrintTo(const comb_kernel_info *kernel, std::ostream *out) { *out << kernel->name; }

// The vector kernels this processor and operating system can run.
std::vector<const comb_kernel_info *> runnable_kernels();

enum class Content {
    full_range,            // every sample uniform over -32768..32767
    nominal,               // y 0..4096, chroma -2048..2048
    alternating_extremes,  // rows alternate 32767 and -32768
    all_equal,             // one value per image
    near_identical,        // prev is cur with a few samples nudged
    extreme_values,        // each sample one of the saturation corners
    nominal_stripes,       // lanes near 8192: the last addition of a group saturates
    count
};

// One case: geometry, gain and content, all derived from `seed`.
struct KernelCase {
    uint64_t seed;
    int h, w, pitch, gain;
    Content content;
};

KernelCase random_case(uint64_t seed);
std::string describe(const KernelCase &c);

// Samples from an image's first sample to the end of the last one the metric
// reads (sample 3*w of row r_last + 2); 0 when it reads nothing.
size_t samples_read(int h, int pitch, int w);

// Fills both images' `samples_read` samples: the content where the metric
// reads, extremes in row 0 and in each row's padding, which it must not read.
void fill_case(const KernelCase &c, short *cur, short *prev);

// The kernel against the reference, in both argument orders: empty when they
// agree, else what differed.
std::string compare_with_reference(const comb_kernel_info &kernel, const KernelCase &c,
                                   const short *cur, const short *prev);

// The two images of a case in heap blocks that end exactly where the metric's
// reads end. Under AddressSanitizer row 0 and the padding are poisoned too, so
// reading any sample the metric does not use is reported.
struct CaseImages {
    std::vector<short> cur, prev;
    explicit CaseImages(const KernelCase &c);
    ~CaseImages();
    CaseImages(const CaseImages &) = delete;
    CaseImages &operator=(const CaseImages &) = delete;
};

// The x87 tag word, 0xFFFF when every register is empty; an MMX instruction
// without EMMS afterwards leaves it otherwise. Reading it leaves the state as it was.
inline unsigned x87_tag_word() {
    unsigned char env[28];  // fnstenv's 32-bit layout: the tag word at offset 8
    __asm__ volatile("fnstenv %0" : "=m"(env));
    __asm__ volatile("fldenv %0" : : "m"(env));  // fnstenv masked all exceptions
    return unsigned(env[8]) | unsigned(env[9]) << 8;
}

// The base seed of the random cases: VELTHANE_CHECK_SEED if set, else fixed.
uint64_t check_seed();
