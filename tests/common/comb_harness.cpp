/*
 * Builds reproducible inputs for the comb kernels and compares each kernel's result with the
 * reference's. A seed fixes a case's dimensions, gain and content; CaseImages then allocates two
 * images, fills them and only afterwards restricts access, so that a read outside the expected
 * samples can fault. The same samples_read count governs allocation, filling and protection, and
 * the three must agree. check_kernels runs both argument orders and reports mismatches as text
 * that includes the seed.
 */
#include "tests/common/comb_harness.h"

#include <cstdlib>
#include <sstream>

#ifdef _WIN32
#include <windows.h>

#include "tests/common/fatal_fault.h"
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VELTHANE_HARNESS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Nested rather than joined with &&, because a preprocessor without __has_feature cannot parse the
// call, even after a false defined test.
#define VELTHANE_HARNESS_ASAN 1
#endif
#endif

#if VELTHANE_HARNESS_ASAN
#include <sanitizer/asan_interface.h>
#endif

std::vector<const comb_kernel_info *> vector_kernels() {
    std::vector<const comb_kernel_info *> kernels;
    for (int i = 0; i < comb_vector_kernel_count; ++i) kernels.push_back(&comb_vector_kernels[i]);
    return kernels;
}

std::vector<const comb_kernel_info *> runnable_vector_kernels() {
    // Queried once, on the first call; later calls only repeat the filtering.
    static const unsigned cpu = cpu_features();
    std::vector<const comb_kernel_info *> kernels;
    for (const comb_kernel_info *kernel : vector_kernels())
        if (kernel_runs(*kernel, cpu)) kernels.push_back(kernel);
    return kernels;
}

uint64_t check_seed() {
    const char *text = std::getenv("VELTHANE_CHECK_SEED");
    // Base 0 accepts decimal, 0x hexadecimal and 0-prefixed octal. Text that is no number yields
    // seed 0, not the default.
    return text ? std::strtoull(text, nullptr, 0) : 0x76656c7468616e65ull;
}

namespace {

// Values around the points where 16-bit arithmetic breaks: 16383 - (-16384) = 32767 still fits a
// short, 16384 - (-16384) = 32768 does not, and 32767 - (-32768) = 65535 is the widest difference.
const short EXTREMES[] = {-32768, -32767, -16385, -16384, -16383, -1, 0,
                          1,      16383,  16384,  32766,  32767};

short extreme(Rng &rng) {
    return EXTREMES[uint32_t(rng.next() >> 32) % (sizeof EXTREMES / sizeof EXTREMES[0])];
}
short any_sample(Rng &rng) { return short(rng.next()); }
// col counts samples, not pixels: columns 0, 3, 6 are luma, the two after each are chroma.
short nominal_sample(Rng &rng, size_t col) {
    return short(col % 3 == 0 ? rng.quick_range(0, 4096) : rng.quick_range(-2048, 2048));
}
short clamp16(int v) { return short(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

const char *content_name(Content c) {
    switch (c) {
    case Content::full_range: return "full range";
    case Content::nominal: return "nominal";
    case Content::alternating_extremes: return "alternating extremes";
    case Content::all_equal: return "all equal";
    case Content::near_identical: return "near identical";
    case Content::extreme_values: return "extreme values";
    case Content::nominal_stripes: return "nominal stripes";
    case Content::given: return "given samples";
    case Content::count: break;
    }
    return "?";
}

}  // namespace

// The order of the draws is part of what a seed means: adding, removing or reordering one changes
// the case that a reported seed reproduces.
KernelCase random_case(uint64_t seed) {
    Rng rng{seed};
    KernelCase c{seed, 0, 0, 0, 0, Content::full_range};
    if (rng.one_in(16)) {  // a few rows of about a thousand pixels
        c.h = rng.range(5, 12);
        c.w = rng.range(900, 1100);
    } else {
        // Zero rows, zero width and, one time in 32, a negative width are deliberate: kernels must
        // agree on empty images too.
        c.h = rng.range(0, 64);
        c.w = rng.one_in(32) ? rng.range(-3, -1) : rng.range(0, 100);
    }
    // The pitch is never below the width, and a negative width counts as 0: w 100 gives 100..108,
    // w -2 gives 0..8.
    c.pitch = (c.w > 0 ? c.w : 0) + rng.range(0, 8);
    // Mostly gains whose shift keeps low bits, where a wrong sum shows.
    static const int odd_gains[] = {INT32_MIN, INT32_MAX, -1, 0, 17, 31, 32, 47, 48, 1000};
    // Of eight equally likely draws, one takes a gain from the list, two take -40..60, two take
    // 1..12, the range of the plug-in's gain track, and three take 16.
    switch (rng.range(0, 7)) {
    case 0: c.gain = odd_gains[rng.next() % (sizeof odd_gains / sizeof odd_gains[0])]; break;
    case 1:
    case 2: c.gain = rng.range(-40, 60); break;
    case 3:
    case 4: c.gain = rng.range(1, 12); break;
    default: c.gain = 16; break;  // no shift
    }
    c.content = Content(rng.range(0, int(Content::count) - 1));
    return c;
}

std::string describe(const KernelCase &c) {
    std::ostringstream out;
    // std::hex stays in force on the stream, so without std::dec the dimensions would come out in
    // hexadecimal as well.
    out << "seed 0x" << std::hex << c.seed << std::dec << ": h " << c.h << ", w " << c.w
        << ", pitch " << c.pitch << ", gain " << c.gain << ", " << content_name(c.content);
    return out.str();
}

// Writes exactly samples_read(c) samples to each image. For Content::given with anything to read,
// given must be non-null and its count above 0, since count is used as a divisor.
void fill_case(const KernelCase &c, short *cur, short *prev, const GivenSamples *given) {
    const size_t n = samples_read(c);
    if (n == 0) return;
    if (c.content == Content::given) {
        const size_t count = given->count;
        // prev continues the repeated sequence where cur stops. With 5 values and n = 12, cur ends
        // on index 1 and prev starts at 12 % 5 = 2.
        for (size_t i = 0, a = 0, b = n % count; i < n; ++i) {
            cur[i] = given->values[a];
            prev[i] = given->prev_is_cur ? given->values[a] : given->values[b];
            if (++a == count) a = 0;
            if (++b == count) b = 0;
        }
        return;
    }
    // The changed seed gives the samples a stream of their own; with c.seed itself they would
    // repeat the draws that chose the dimensions.
    Rng rng{c.seed ^ 0x636f6d62ull};
    const size_t stride = 3 * size_t(c.pitch), used = size_t(comb_row_samples_read(c.w));
    const int phase_cur = rng.range(0, 1), phase_prev = rng.range(0, 1);
    const bool prev_flat = rng.one_in(3), swap = rng.one_in(2), nominal_base = rng.one_in(2);
    const short flat_cur = rng.one_in(2) ? extreme(rng) : any_sample(rng);
    // Half the time equal to flat_cur, so that all_equal also covers images without any
    // difference; otherwise an extreme or an arbitrary value, equally often.
    const short flat_prev = rng.one_in(2)   ? flat_cur
                            : rng.one_in(2) ? extreme(rng)
                                            : any_sample(rng);
    // Row by row: no division per sample, which the largest images would feel.
    for (size_t start = 0, row = 0; start < n; start += stride, ++row) {
        // The last row is cut to what n leaves, because the block need not hold its padding.
        const size_t end = n - start < stride ? n - start : stride;
        for (size_t col = 0; col < end; ++col) {
            short a, b;
            // Row 0 and the padding are not meant to affect the result. Unrelated extremes there
            // make a stray read likely to show as a wrong sum, even where the memory itself
            // permits the read.
            if (row == 0 || col >= used) {
                a = extreme(rng);
                b = extreme(rng);
            } else {
                switch (c.content) {
                case Content::full_range:
                    a = any_sample(rng);
                    b = any_sample(rng);
                    break;
                case Content::nominal:
                    a = nominal_sample(rng, col);
                    b = nominal_sample(rng, col);
                    break;
                case Content::alternating_extremes:
                    // Unless prev is flat, equal phases make the images identical and opposite
                    // phases make every sample differ by 65535.
                    a = (row + phase_cur) % 2 ? 32767 : -32768;
                    b = prev_flat ? flat_prev : (row + phase_prev) % 2 ? 32767 : -32768;
                    break;
                case Content::all_equal:
                    a = flat_cur;
                    b = flat_prev;
                    break;
                case Content::near_identical:
                    a = nominal_base ? nominal_sample(rng, col) : any_sample(rng);
                    b = rng.quick_one_in(16) ? clamp16(a + rng.quick_range(-3, 3)) : a;
                    break;
                case Content::extreme_values:
                    a = extreme(rng);
                    b = extreme(rng);
                    break;
                case Content::nominal_stripes:
                default: {
                    // Before the jitter, a stays at the top of its range while b alternates by
                    // row: even rows differ by 4096 in luma (4096 - 0) and in chroma (2048 +
                    // 2048), odd rows by 0. The jitter can step just outside the nominal range.
                    const int high = col % 3 == 0 ? 4096 : 2048, low = col % 3 == 0 ? 0 : -2048;
                    a = clamp16(high + (rng.quick_one_in(8) ? rng.quick_range(-2, 2) : 0));
                    b = clamp16((row % 2 == 0 ? low : high) +
                                (rng.quick_one_in(8) ? rng.quick_range(-2, 2) : 0));
                    break;
                }
                }
            }
            cur[start + col] = swap ? b : a;
            prev[start + col] = swap ? a : b;
        }
    }
}

const char *placement_name(Placement p) {
    switch (p) {
    case Placement::heap: return "on the heap";
    case Placement::last_sample_at_page_end: return "ending at an unreadable page";
    case Placement::row_zero_unreadable: return "row 0 in an unreadable page";
    case Placement::count: break;
    }
    return "?";
}

// ---- pages that may not be read ----------------------------------------------

size_t harness_page_size() {
    static const size_t size = [] {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return size_t(info.dwPageSize);
#else
        return size_t(sysconf(_SC_PAGESIZE));
#endif
    }();
    return size;
}

namespace {

// With 4096-byte pages, 0 stays 0, 1 and 4096 give 4096, and 4097 gives 8192.
size_t round_up(size_t bytes) { return (bytes + harness_page_size() - 1) / harness_page_size() * harness_page_size(); }

char *reserve_pages(size_t bytes) {
#ifdef _WIN32
    return static_cast<char *>(
        VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
#endif
}

void release_pages(char *base, size_t bytes) {
#ifdef _WIN32
    (void)bytes;
    // MEM_RELEASE requires size 0 and frees the whole reservation, whereas munmap needs the
    // length.
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, bytes);
#endif
}

// Readable means read-only, so nothing can be filled after this call.
bool set_pages(char *from, size_t bytes, bool readable) {
#ifdef _WIN32
    // Not used afterwards, but VirtualProtect fails without somewhere to store the old protection.
    DWORD old;
    return VirtualProtect(from, bytes, readable ? PAGE_READONLY : PAGE_NOACCESS, &old) != FALSE;
#else
    return mprotect(from, bytes, readable ? PROT_READ : PROT_NONE) == 0;
#endif
}

}  // namespace

CaseImages::CaseImages(const KernelCase &c, Placement placement, const GivenSamples *given)
    : case_(c), placement_(placement) {
    // The samples must be written between allocation and protection, as protected pages refuse
    // writes. An early return still leaves a constructed object, whose destructor frees a block
    // already obtained.
    if (!allocate(cur_) || !allocate(prev_)) return;
    fill_case(c, cur_.samples, prev_.samples, given);
    ok_ = protect(cur_) && protect(prev_);
}

CaseImages::~CaseImages() {
    release(cur_);
    release(prev_);
}

bool CaseImages::allocate(Block &b) {
    const size_t n = samples_read(case_), bytes = n * sizeof(short);
    if (placement_ == Placement::heap) {
        // Never empty, so that even cases that read nothing get real pointers.
        b.size = (n ? n : 3) * sizeof(short);
        b.base = static_cast<char *>(std::malloc(b.size));
        b.samples = reinterpret_cast<short *>(b.base);
        return b.base != nullptr;
    }
    const size_t page = harness_page_size();
    size_t offset;  // of the image's first sample in the block
    // Nothing may be read, so protect leaves this whole page inaccessible and any access faults.
    if (n == 0) {
        b.size = page;
        offset = 0;
    } else if (placement_ == Placement::last_sample_at_page_end) {
        // The image ends exactly where the extra page begins. With 4096-byte pages and 10000
        // bytes, the offset is 12288 - 10000 = 2288, and the unreadable page starts at 12288.
        b.size = round_up(bytes) + page;
        offset = round_up(bytes) - bytes;
    } else {
        // Row 0 ends on a page boundary, so it shares no page with row 1. At pitch 100 a row is
        // 600 bytes: the image starts at 3496 and row 1 at 4096.
        const size_t row = 3 * size_t(case_.pitch) * sizeof(short);
        b.size = round_up(row) + round_up(bytes - row) + page;
        offset = round_up(row) - row;
    }
    b.base = reserve_pages(b.size);
    if (!b.base) return false;
    b.samples = reinterpret_cast<short *>(b.base + offset);
    return true;
}

// Once filled: on the heap, row 0 and the padding poisoned (as much of it as
// whole 8-byte granules allow) under AddressSanitizer; in pages, nothing
// readable but the pages of the samples read, and those read-only.
bool CaseImages::protect(const Block &b) {
    const size_t n = samples_read(case_);
    const size_t stride = 3 * size_t(case_.pitch), used = size_t(comb_row_samples_read(case_.w));
    if (placement_ == Placement::heap) {
#if VELTHANE_HARNESS_ASAN
        if (n == 0) return true;
        ASAN_POISON_MEMORY_REGION(b.samples, stride * sizeof(short));
        // Padding starts at stride + used, behind row 1's samples; row 0's padding was poisoned
        // with its row.
        if (stride > used)
            for (size_t start = stride + used; start < n; start += stride)
                ASAN_POISON_MEMORY_REGION(b.samples + start, (stride - used) * sizeof(short));
#endif
        (void)n, (void)stride, (void)used;
        return true;
    }
    // Everything is closed first, then only the pages holding samples to be read are opened again.
    if (!set_pages(b.base, b.size, false)) return false;
    if (n == 0) return true;
    const size_t page = harness_page_size();
    char *first = reinterpret_cast<char *>(b.samples);
    char *lo = nullptr, *hi = nullptr;  // pages readable so far, not yet protected
    for (int r = 1; r <= comb_last_row_read(case_.h); ++r) {
        char *from = first + r * stride * sizeof(short), *to = from + used * sizeof(short);
        // Widened to whole pages, the unit of protection. Rows ascend, so a range that touches or
        // overlaps the pending one just extends it; a page lying wholly in padding stays closed.
        char *p = b.base + (from - b.base) / page * page, *q = b.base + round_up(to - b.base);
        if (lo && p <= hi) {
            hi = q;
            continue;
        }
        if (lo && !set_pages(lo, hi - lo, true)) return false;
        lo = p;
        hi = q;
    }
    // The last run is still pending when the loop ends. This relies on a nonzero n meaning that at
    // least row 1 was visited, or lo would be null.
    return set_pages(lo, hi - lo, true);
}

void CaseImages::release(Block &b) {
    if (!b.base) return;
    if (placement_ == Placement::heap) {
#if VELTHANE_HARNESS_ASAN
        ASAN_UNPOISON_MEMORY_REGION(b.base, b.size);
#endif
        std::free(b.base);
    } else {
        release_pages(b.base, b.size);
    }
    // Makes a second release of the same block do nothing.
    b.base = nullptr;
}

// Returns an empty string when all kernels agree, otherwise one line per mismatch without stopping
// at the first. A non-null reference receives the expected values, index 1 for the swapped order.
std::string check_kernels(const std::vector<const comb_kernel_info *> &kernels,
                          const KernelCase &c, const PIXEL_YC *cur, const PIXEL_YC *prev,
                          const char *where, int reference[2]) {
    const PIXEL_YC *order[2][2] = {{cur, prev}, {prev, cur}};
    std::string diff;
    for (int swapped = 0; swapped < 2; ++swapped) {
        const PIXEL_YC *a = order[swapped][0], *b = order[swapped][1];
        const int want = comb_reference.run(a, b, c.h, c.pitch, c.w, c.gain);
        if (reference) reference[swapped] = want;
        for (const comb_kernel_info *kernel : kernels) {
            const int got = kernel->run(a, b, c.h, c.pitch, c.w, c.gain);
            if (got != want)
                diff += std::string(kernel->name) + (swapped ? " (cur and prev swapped)" : "") +
                        " gives " + std::to_string(got) + ", the reference " +
                        std::to_string(want) + "; " + describe(c) + ", " + where + "\n";
        }
    }
    return diff;
}

std::string check_kernels(const std::vector<const comb_kernel_info *> &kernels,
                          const CaseImages &images, int reference[2]) {
    const char *where = placement_name(images.placement());
#ifdef _WIN32
    std::string names;
    for (const comb_kernel_info *kernel : kernels) names += std::string(" ") + kernel->name;
    // Composed before any kernel runs, since a fault would leave no chance to do so later. It must
    // be a named local: a temporary would be gone before the kernels start.
    const RunningCase running("the reference and" + names + " on " + describe(images.kase()) +
                              ", " + where);
#endif
    return check_kernels(kernels, images.kase(), images.cur(), images.prev(), where, reference);
}
