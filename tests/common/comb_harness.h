// One harness under every check of the comb kernels (the tests of both builds,
// the fuzz target, the benchmarks): one case type, one fill, the placements of
// the images in memory, and one check of a kernel against the reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "measure/comb_geometry.h"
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
    // The same with 32-bit arithmetic only (a 64-bit division is a library
    // call in 32-bit code), for filling hundreds of megabytes: [lo, hi] for
    // hi - lo < 2^31, and one chance in n.
    int quick_range(int lo, int hi) {
        return lo + int((next() >> 32) * uint32_t(hi - lo + 1) >> 32);
    }
    bool quick_one_in(unsigned n) { return uint32_t(next() >> 32) % n == 0; }
};

// Test names and messages show a kernel by its name.
inline void PrintTo(const comb_kernel_info *kernel, std::ostream *out) { *out << kernel->name; }

// Every vector kernel, whether this processor runs it or not (a test of one it
// cannot run is skipped), and those it does run.
std::vector<const comb_kernel_info *> vector_kernels();
std::vector<const comb_kernel_info *> runnable_vector_kernels();

enum class Content {
    full_range,            // every sample uniform over -32768..32767
    nominal,               // y 0..4096, chroma -2048..2048
    alternating_extremes,  // rows alternate 32767 and -32768
    all_equal,             // one value per image
    near_identical,        // prev is cur with a few samples nudged
    extreme_values,        // each sample one of the saturation corners
    nominal_stripes,       // lanes near 8192: the last addition of a group saturates
    count,
    given,                 // samples from a GivenSamples (the fuzz target's input)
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
// reads; 0 when it reads nothing.
inline size_t samples_read(const KernelCase &c) {
    return size_t(comb_samples_spanned(c.h, c.pitch, c.w));
}

// Samples for Content::given, every sample of both images, row 0 and padding
// included: cur takes them in order, prev from `samples_read` on (or cur's
// own with `prev_is_cur`), each from the start again when they run out.
struct GivenSamples {
    const short *values;
    size_t count;  // at least 1
    bool prev_is_cur;
};

// Fills both images' samples_read(c) samples: the content where the metric
// reads, extremes in row 0 and in each row's padding, which it must not read.
void fill_case(const KernelCase &c, short *cur, short *prev, const GivenSamples *given = nullptr);

// Where a case's images lie. On the heap, each in a block that ends with the
// last sample read, row 0 and the padding poisoned under AddressSanitizer. In
// pages of their own, of which only those holding samples the metric reads may
// be read: the image ending where such an unreadable page begins, or starting
// with row 0 in one (row 1 then begins a page). With pages, a row's padding of
// a page or more is unreadable as well, and an image read nothing of lies in
// an unreadable page.
enum class Placement { heap, last_sample_at_page_end, row_zero_unreadable, count };
const char *placement_name(Placement p);

size_t harness_page_size();

// A case's two images, filled and placed.
class CaseImages {
public:
    CaseImages(const KernelCase &c, Placement placement = Placement::heap,
               const GivenSamples *given = nullptr);
    ~CaseImages();
    CaseImages(const CaseImages &) = delete;
    CaseImages &operator=(const CaseImages &) = delete;

    bool ok() const { return ok_; }  // false: the memory could not be had
    const KernelCase &kase() const { return case_; }
    Placement placement() const { return placement_; }
    const PIXEL_YC *cur() const { return reinterpret_cast<const PIXEL_YC *>(cur_.samples); }
    const PIXEL_YC *prev() const { return reinterpret_cast<const PIXEL_YC *>(prev_.samples); }
    const short *cur_samples() const { return cur_.samples; }

private:
    struct Block {
        char *base = nullptr;
        size_t size = 0;  // bytes: of the heap block, or of the pages
        short *samples = nullptr;
    };
    bool allocate(Block &b);
    bool protect(const Block &b);
    void release(Block &b);

    KernelCase case_;
    Placement placement_;
    Block cur_, prev_;
    bool ok_ = false;
};

// Each kernel against the reference on a case's images, in both argument
// orders: empty when they agree, else what differed, with the case and where
// the images lie. The reference runs once per order however many kernels;
// with `reference` its values go there, for (cur, prev) and (prev, cur).
std::string check_kernels(const std::vector<const comb_kernel_info *> &kernels,
                          const KernelCase &c, const PIXEL_YC *cur, const PIXEL_YC *prev,
                          const char *where, int reference[2] = nullptr);

// The same on placed images; on Windows a fault during the calls ends the
// program with the case named.
std::string check_kernels(const std::vector<const comb_kernel_info *> &kernels,
                          const CaseImages &images, int reference[2] = nullptr);
inline std::string check_kernel(const comb_kernel_info &kernel, const CaseImages &images) {
    return check_kernels({&kernel}, images);
}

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
