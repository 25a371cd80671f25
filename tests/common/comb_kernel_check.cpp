// Every vector kernel this machine can run against the reference, in the style of
// checkasm: thousands of seeded random cases, every row length up to 144
// samples, the hand-worked values, rows wide enough to strain the accumulators,
// and the register state the call leaves behind (x87 empty, no upper vector
// halves in use). Built into both the native and the 32-bit test programs.
#include "tests/common/comb_kernel_check.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <cpuid.h>

#include "tests/common/metric_cases.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

std::vector<const comb_kernel_info *> runnable_kernels() {
    const unsigned features = comb_cpu_features();
    std::vector<const comb_kernel_info *> kernels;
    std::string missing;
    for (int i = 1; i < comb_kernel_count; ++i) {
        if ((comb_kernels[i].needs & ~features) == 0)
            kernels.push_back(&comb_kernels[i]);
        else
            missing += std::string(" ") + comb_kernels[i].name;
    }
    static bool told = false;
    if (!missing.empty() && !told) {
        std::printf("comb kernels this machine cannot run, not checked:%s\n", missing.c_str());
        told = true;
    }
    return kernels;
}

uint64_t check_seed() {
    const char *text = std::getenv("VELTHANE_CHECK_SEED");
    return text ? std::strtoull(text, nullptr, 0) : 0x76656c7468616e65ull;
}

namespace {

const short EXTREMES[] = {-32768, -32767, -16385, -16384, -16383, -1, 0,
                          1,      16383,  16384,  32766,  32767};

short extreme(Rng &rng) { return EXTREMES[rng.next() % (sizeof EXTREMES / sizeof EXTREMES[0])]; }
short any_sample(Rng &rng) { return short(rng.range(-32768, 32767)); }
short nominal_sample(Rng &rng, size_t col) {
    return short(col % 3 == 0 ? rng.range(0, 4096) : rng.range(-2048, 2048));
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
    case Content::count: break;
    }
    return "?";
}

}  // namespace

KernelCase random_case(uint64_t seed) {
    Rng rng{seed};
    KernelCase c{seed, 0, 0, 0, 0, Content::full_range};
    if (rng.one_in(16)) {  // a few rows of about a thousand pixels
        c.h = rng.range(5, 12);
        c.w = rng.range(900, 1100);
    } else {
        c.h = rng.range(0, 64);
        c.w = rng.one_in(32) ? rng.range(-3, -1) : rng.range(0, 100);
    }
    c.pitch = (c.w > 0 ? c.w : 0) + rng.range(0, 8);
    // Mostly gains whose shift keeps low bits, where a wrong sum shows.
    static const int odd_gains[] = {INT_MIN, INT_MAX, -1, 0, 17, 31, 32, 47, 48, 1000};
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
    out << "seed 0x" << std::hex << c.seed << std::dec << ": h " << c.h << ", w " << c.w
        << ", pitch " << c.pitch << ", gain " << c.gain << ", " << content_name(c.content);
    return out.str();
}

size_t samples_read(int h, int pitch, int w) {
    if (h <= 4 || w <= 0) return 0;
    const size_t last_row = size_t(2 * ((h - 5) / 2 + 1) + 2);
    return last_row * 3 * size_t(pitch) + 3 * size_t(w);
}

void fill_case(const KernelCase &c, short *cur, short *prev) {
    const size_t n = samples_read(c.h, c.pitch, c.w);
    if (n == 0) return;
    Rng rng{c.seed ^ 0x636f6d62ull};
    const size_t stride = 3 * size_t(c.pitch), used = 3 * size_t(c.w);
    const int phase_cur = rng.range(0, 1), phase_prev = rng.range(0, 1);
    const bool prev_flat = rng.one_in(3), swap = rng.one_in(2), nominal_base = rng.one_in(2);
    const short flat_cur = rng.one_in(2) ? extreme(rng) : any_sample(rng);
    const short flat_prev = rng.one_in(2)   ? flat_cur
                            : rng.one_in(2) ? extreme(rng)
                                            : any_sample(rng);
    for (size_t i = 0; i < n; ++i) {
        const size_t row = i / stride, col = i % stride;
        short a, b;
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
                a = (row + phase_cur) % 2 ? 32767 : -32768;
                b = prev_flat ? flat_prev : (row + phase_prev) % 2 ? 32767 : -32768;
                break;
            case Content::all_equal:
                a = flat_cur;
                b = flat_prev;
                break;
            case Content::near_identical:
                a = nominal_base ? nominal_sample(rng, col) : any_sample(rng);
                b = rng.one_in(16) ? clamp16(a + rng.range(-3, 3)) : a;
                break;
            case Content::extreme_values:
                a = extreme(rng);
                b = extreme(rng);
                break;
            case Content::nominal_stripes:
            default: {
                const int high = col % 3 == 0 ? 4096 : 2048, low = col % 3 == 0 ? 0 : -2048;
                a = clamp16(high + (rng.one_in(8) ? rng.range(-2, 2) : 0));
                b = clamp16((row % 2 == 0 ? low : high) + (rng.one_in(8) ? rng.range(-2, 2) : 0));
                break;
            }
            }
        }
        cur[i] = swap ? b : a;
        prev[i] = swap ? a : b;
    }
}

std::string compare_with_reference(const comb_kernel_info &kernel, const KernelCase &c,
                                   const short *cur, const short *prev) {
    const PIXEL_YC *images[2] = {reinterpret_cast<const PIXEL_YC *>(cur),
                                 reinterpret_cast<const PIXEL_YC *>(prev)};
    std::string diff;
    for (int order = 0; order < 2; ++order) {
        const PIXEL_YC *a = images[order], *b = images[1 - order];
        const int want = comb_difference_ref(a, b, c.h, c.pitch, c.w, c.gain);
        const int got = kernel.run(a, b, c.h, c.pitch, c.w, c.gain);
        if (got != want) {
            std::ostringstream out;
            out << kernel.name << (order ? " (cur and prev swapped)" : "") << " gives " << got
                << ", the reference " << want << "; " << describe(c) << "\n";
            diff += out.str();
        }
    }
    return diff;
}

CaseImages::CaseImages(const KernelCase &c) {
    const size_t n = samples_read(c.h, c.pitch, c.w);
    // Never empty, so that even cases that read nothing get real pointers.
    cur.resize(n ? n : 3);
    prev.resize(n ? n : 3);
    fill_case(c, cur.data(), prev.data());
#if defined(__SANITIZE_ADDRESS__)
    if (n == 0) return;
    const size_t stride = 3 * size_t(c.pitch), used = 3 * size_t(c.w);
    for (std::vector<short> *image : {&cur, &prev}) {
        short *s = image->data();
        ASAN_POISON_MEMORY_REGION(s, stride * sizeof(short));  // row 0
        // Padding: as much of it as whole 8-byte granules allow.
        for (size_t start = stride + used; start < n; start += stride)
            if (stride > used)
                ASAN_POISON_MEMORY_REGION(s + start, (stride - used) * sizeof(short));
    }
#endif
}

CaseImages::~CaseImages() {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(cur.data(), cur.size() * sizeof(short));
    ASAN_UNPOISON_MEMORY_REGION(prev.data(), prev.size() * sizeof(short));
#endif
}

namespace {

class CombKernel : public ::testing::TestWithParam<const comb_kernel_info *> {};

INSTANTIATE_TEST_SUITE_P(Runnable, CombKernel, ::testing::ValuesIn(runnable_kernels()),
                         [](const ::testing::TestParamInfo<const comb_kernel_info *> &info) {
                             return std::string(info.param->name);
                         });

TEST_P(CombKernel, MatchesReferenceOnRandomCases) {
    const uint64_t base = check_seed();
    int failures = 0;
    for (uint64_t i = 0; i < 4000 && failures < 5; ++i) {
        const KernelCase c = random_case(base + i);
        const CaseImages images(c);
        const std::string diff =
            compare_with_reference(*GetParam(), c, images.cur.data(), images.prev.data());
        if (!diff.empty()) {
            ADD_FAILURE() << diff << "(cases from VELTHANE_CHECK_SEED=0x" << std::hex << base
                          << ")";
            ++failures;
        }
    }
}

// Every count of leftover groups and single samples for each vector width, with
// one and two row steps per pass and odd pitches.
TEST_P(CombKernel, MatchesReferenceForEveryRowLength) {
    uint64_t seed = 1;
    for (int w = 0; w <= 48; ++w)
        for (int h : {5, 6, 7, 8, 9, 11})
            for (Content content : {Content::extreme_values, Content::full_range,
                                    Content::nominal_stripes, Content::alternating_extremes}) {
                const KernelCase c{seed++, h, w, w + w % 3, 16, content};
                const CaseImages images(c);
                EXPECT_EQ(
                    compare_with_reference(*GetParam(), c, images.cur.data(), images.prev.data()),
                    "");
            }
}

TEST_P(CombKernel, GivesTheHandWorkedValues) {
    std::vector<MetricCase> cases = metric_cases();
    cases.push_back(beyond_32_bits(12));
    cases.push_back(beyond_32_bits(16));
    for (const MetricCase &c : cases)
        EXPECT_EQ(GetParam()->run(c.cur.pixels.data(), c.prev.pixels.data(), c.cur.h, c.cur.pitch,
                                  c.cur.w, c.gain),
                  c.expected)
            << c.name;
}

// Rows of 2.16 million samples in which every group saturates: each step's g is
// about 17.7e9, beyond 32 bits, and each 32-bit lane of a vector accumulator
// would pass 2^32 within one row if it were not emptied in time.
TEST_P(CombKernel, StaysExactOnVeryWideSaturatedRows) {
    for (int h : {5, 7}) {
        const int w = 720000;
        const KernelCase c{0, h, w, w, 12, Content::nominal_stripes};
        const size_t n = samples_read(h, w, w);
        std::vector<short> cur(n), prev(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t row = i / (3 * size_t(w)), col = i % (3 * size_t(w));
            cur[i] = col % 3 == 0 ? 4096 : 2048;
            prev[i] = row % 2 ? cur[i] : col % 3 == 0 ? 0 : -2048;
        }
        EXPECT_EQ(compare_with_reference(*GetParam(), c, cur.data(), prev.data()), "");
        const int value = GetParam()->run(reinterpret_cast<const PIXEL_YC *>(cur.data()),
                                          reinterpret_cast<const PIXEL_YC *>(prev.data()), h, w,
                                          w, 12);
        EXPECT_EQ(value, int((h == 5 ? 1 : 2) * ((540000LL * 32767) >> 4) >> 4)) << "h " << h;
    }
}

// Called directly, as the host would, with whole vectors and with leftovers.
TEST_P(CombKernel, LeavesTheX87StateEmpty) {
    for (int w : {1000, 5, 2}) {
        const KernelCase c{uint64_t(w), 9, w, w + 1, 12, Content::full_range};
        const CaseImages images(c);
        const unsigned before = x87_tag_word();
        GetParam()->run(reinterpret_cast<const PIXEL_YC *>(images.cur.data()),
                        reinterpret_cast<const PIXEL_YC *>(images.prev.data()), c.h, c.pitch, c.w,
                        c.gain);
        const unsigned after = x87_tag_word();
        EXPECT_EQ(before, 0xFFFFu);
        EXPECT_EQ(after, 0xFFFFu) << "w " << w;
    }
}

// The processor's record of register state in use (XGETBV with ECX = 1), where
// it keeps one.
bool state_in_use(unsigned *in_use) {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
    if (!__get_cpuid_count(0xD, 1, &a, &b, &c, &d) || !(a & 4)) return false;
    unsigned hi;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(*in_use), "=d"(hi) : "c"(1));  // xgetbv
    return true;
}

// The upper halves of ymm0-15 and of zmm0-15: while either holds data, legacy
// SSE code runs at about half its speed.
const unsigned UPPER_STATE = 0x4 | 0x40;

// Built for SSE2 only, so that the compiler adds no vzeroupper after them.
__attribute__((target("sse2"))) void fill_ymm0() {
    __asm__ volatile("vpcmpeqd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
}
__attribute__((target("sse2"))) void fill_zmm1() {
    __asm__ volatile("vpternlogd $0xff, %%zmm1, %%zmm1, %%zmm1" ::: "xmm1");
}

// A kernel using AVX ends with vzeroupper, so that the caller's SSE code keeps
// its speed.
TEST_P(CombKernel, LeavesTheUpperVectorStateClean) {
    if (!(GetParam()->needs & (COMB_AVX2 | COMB_AVX512))) return;  // legacy SSE cannot touch it
    const KernelCase c{3, 9, 40, 41, 12, Content::full_range};
    const CaseImages images(c);
    // Data in the upper parts, as a caller might have left it.
    fill_ymm0();
    if (GetParam()->needs & COMB_AVX512) fill_zmm1();
    unsigned in_use;
    if (!state_in_use(&in_use) || !(in_use & UPPER_STATE)) {
        std::printf("this processor does not report the upper vector state; not checked\n");
        return;
    }
    GetParam()->run(reinterpret_cast<const PIXEL_YC *>(images.cur.data()),
                    reinterpret_cast<const PIXEL_YC *>(images.prev.data()), c.h, c.pitch, c.w,
                    c.gain);
    ASSERT_TRUE(state_in_use(&in_use));
    EXPECT_EQ(in_use & UPPER_STATE, 0u) << std::hex << "state in use: 0x" << in_use;
}

// The compiler's runtime reads the same CPUID and XGETBV bits its own way (it
// asks for zmm16-31 to be saved even in 32-bit code, which makes no difference
// under a 64-bit kernel).
TEST(CombCpuFeatures, AgreeWithTheCompilersOwnDetection) {
    __builtin_cpu_init();
    const unsigned expected =
        (__builtin_cpu_supports("sse2") ? COMB_SSE2 : 0) |
        (__builtin_cpu_supports("avx2") ? COMB_AVX2 : 0) |
        (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? COMB_AVX512 : 0);
    EXPECT_EQ(comb_cpu_features(), expected);
}

__attribute__((target("mmx"))) void use_mmx_register() {
    __asm__ volatile("pxor %%mm0, %%mm0" ::: "mm0");
}

// The probe above would see an MMX register left in use.
TEST(X87TagWord, ShowsMmxStateUntilEmms) {
    ASSERT_EQ(x87_tag_word(), 0xFFFFu);
    use_mmx_register();
    const unsigned in_use = x87_tag_word();
    __asm__ volatile("emms");
    EXPECT_NE(in_use, 0xFFFFu);
    EXPECT_EQ(x87_tag_word(), 0xFFFFu);
}

}  // namespace
