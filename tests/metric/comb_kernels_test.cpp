// Every vector kernel against the reference, in the style of checkasm, through
// the one harness (tests/common/comb_harness.h): thousands of seeded random
// cases, every row length up to 144 samples, the hand-worked values, rows wide
// enough to strain the accumulators, images whose every page without a sample
// the metric reads may not be read, and the register state a call leaves
// behind. A kernel this processor cannot run is skipped, not passed. Built into
// the native tests (under the sanitizers and valgrind) and the 32-bit ones
// under Wine; the selection of a kernel is checked here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include <cpuid.h>

#include "measure/comb_kernels.h"
#include "tests/common/comb_harness.h"
#include "tests/common/kernel_family.h"
#include "tests/common/metric_cases.h"

namespace {

class CombKernel : public KernelFamilyTest<comb_kernel_info> {};

INSTANTIATE_TEST_SUITE_P(Vector, CombKernel,
                         ::testing::ValuesIn(family_members(comb_vector_kernels, comb_vector_kernel_count)),
                         KernelName());

// Each case in one of the placements in turn: on the heap (poisoned under
// ASan), ending at an unreadable page, with row 0 in one.
TEST_P(CombKernel, MatchesReferenceOnRandomCases) {
    const uint64_t base = check_seed();
    int failures = 0;
    for (uint64_t i = 0; i < 4000 && failures < 5; ++i) {
        const KernelCase c = random_case(base + i);
        const CaseImages images(c, Placement(i % int(Placement::count)));
        ASSERT_TRUE(images.ok()) << describe(c);
        const std::string diff = check_kernel(kernel(), images);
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
                EXPECT_EQ(check_kernel(kernel(), images), "");
            }
}

// Row lengths with 3*w a multiple of 4 (groups only) and with a tail of one,
// two or three single samples; odd heights, whose last row (h - 1) is read,
// and even ones, whose last row is not (the guard then follows row h - 2); in
// every placement in pages, with pitches that leave whole unreadable pages of
// padding between the rows.
TEST_P(CombKernel, ReadsOnlyTheRowsAndSamplesOfTheMetric) {
    const int WIDTHS[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 43, 44, 100, 101, 680, 682};
    const int HEIGHTS[] = {5, 6, 7, 8, 9, 10, 17, 18};
    const Content CONTENTS[] = {Content::full_range, Content::extreme_values,
                                Content::nominal_stripes, Content::alternating_extremes,
                                Content::nominal};
    // A row of three pages: with at most 682 pixels a row, each row read lies
    // at the end of a page and its padding fills two whole pages.
    ASSERT_EQ(harness_page_size(), 4096u);
    const int page_pitch = int(3 * harness_page_size() / sizeof(PIXEL_YC));
    struct Layout {
        int extra_pitch;  // beyond w; -1 for the pitch of three pages
        Placement placement;
    };
    const Layout layouts[] = {
        {0, Placement::last_sample_at_page_end}, {3, Placement::last_sample_at_page_end},
        {0, Placement::row_zero_unreadable},     {1, Placement::row_zero_unreadable},
        {-1, Placement::last_sample_at_page_end},
    };
    uint64_t seed = 0x67756172;
    int n = 0;
    for (int w : WIDTHS)
        for (int h : HEIGHTS)
            for (const Layout &l : layouts) {
                const int gain = n % 3 == 0 ? 0 : n % 3 == 1 ? 12 : 16;
                const int pitch = l.extra_pitch < 0 ? page_pitch : w + l.extra_pitch;
                const KernelCase c{seed++, h, w, pitch, gain, CONTENTS[n++ % std::size(CONTENTS)]};
                const CaseImages images(c, l.placement);
                ASSERT_TRUE(images.ok()) << describe(c);
                EXPECT_EQ(check_kernel(kernel(), images), "");
            }
}

// Nothing to read: the images lie in a page that may not be read, and the
// kernel and the reference give 0.
TEST_P(CombKernel, ReadsNothingWhenThereIsNothingToMeasure) {
    const int wide = int(harness_page_size() * 3 / sizeof(PIXEL_YC));
    struct Geometry {
        int h, w, pitch;
    };
    const Geometry cases[] = {{-1, 8, 8}, {0, 8, 8}, {1, 8, 8},  {4, 8, 8},  {4, 682, wide},
                              {9, 0, 0},  {9, 0, 8}, {9, -1, 0}, {9, -5, 8}, {0, 0, 0}};
    for (const Geometry &g : cases) {
        const KernelCase c{7, g.h, g.w, g.pitch, 12, Content::full_range};
        const CaseImages images(c, Placement::last_sample_at_page_end);
        ASSERT_TRUE(images.ok());
        ASSERT_EQ(samples_read(c), 0u);
        EXPECT_EQ(check_kernel(kernel(), images), "");
        EXPECT_EQ(kernel().run(images.cur(), images.prev(), g.h, g.pitch, g.w, 12), 0)
            << describe(c);
    }
}

TEST_P(CombKernel, GivesTheHandWorkedValues) {
    std::vector<MetricCase> cases = metric_cases();
    cases.push_back(beyond_32_bits(12));
    cases.push_back(beyond_32_bits(16));
    for (const MetricCase &c : cases)
        EXPECT_EQ(kernel().run(c.cur.pixels.data(), c.prev.pixels.data(), c.cur.h, c.cur.pitch,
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
        const size_t n = samples_read(c);
        std::vector<short> cur(n), prev(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t row = i / (3 * size_t(w)), col = i % (3 * size_t(w));
            cur[i] = col % 3 == 0 ? 4096 : 2048;
            prev[i] = row % 2 ? cur[i] : col % 3 == 0 ? 0 : -2048;
        }
        const PIXEL_YC *a = reinterpret_cast<const PIXEL_YC *>(cur.data());
        const PIXEL_YC *b = reinterpret_cast<const PIXEL_YC *>(prev.data());
        const int want = int((h == 5 ? 1 : 2) * ((540000LL * 32767) >> 4) >> 4);
        EXPECT_EQ(comb_reference.run(a, b, h, w, w, 12), want) << "h " << h;
        EXPECT_EQ(kernel().run(a, b, h, w, w, 12), want) << "h " << h;
        EXPECT_EQ(kernel().run(b, a, h, w, w, 12), want) << "h " << h << ", swapped";
    }
}

// Called directly, as the host would, with whole vectors and with leftovers.
// No kernel uses MMX today; this guards one that might, and would have to end
// with EMMS before the caller's floating point runs.
TEST_P(CombKernel, LeavesTheX87StateEmpty) {
    for (int w : {1000, 5, 2}) {
        const KernelCase c{uint64_t(w), 9, w, w + 1, 12, Content::full_range};
        const CaseImages images(c);
        const unsigned before = x87_tag_word();
        kernel().run(images.cur(), images.prev(), c.h, c.pitch, c.w, c.gain);
        const unsigned after = x87_tag_word();
        EXPECT_EQ(before, 0xFFFFu);
        EXPECT_EQ(after, 0xFFFFu) << "w " << w;
    }
}

// A kernel using AVX ends with vzeroupper: while upper parts of the vector
// registers hold data, the caller's legacy SSE code runs at about half its speed.
#if defined(__i386__)
// In 32-bit code vzeroupper clears the upper parts of ymm0-7 and zmm0-7, all a
// 32-bit program can name; the processor's record of state in use (XGETBV with
// ECX = 1) may still count a component the kernel restored as in use after a
// thread switch, so the registers themselves are read. The caller's data fills
// their upper parts, the kernel runs, and they are read back at once, all in one
// block that nothing of the compiler's can come between. The opmask registers
// are not looked at: SSE code does not slow down for them and vzeroupper leaves
// them as they are.
struct UpperProbe {
    const PIXEL_YC *cur, *prev;
    int h, pitch, w, gain;
    comb_kernel run;
    // Bits 128-511 of zmm0-7: the upper half of each ymm register first.
    unsigned char upper[8][48];
};

#define VELTHANE_EACH_REGISTER(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7)
#define FILL_YMM(n) "vpcmpeqd %%ymm" #n ", %%ymm" #n ", %%ymm" #n "\n\t"
#define FILL_ZMM(n) "vpternlogd $0xff, %%zmm" #n ", %%zmm" #n ", %%zmm" #n "\n\t"
#define READ_YMM(n) "vextracti128 $1, %%ymm" #n ", " #n "*48+28(%%esi)\n\t"
#define READ_ZMM(n) "vextracti64x4 $1, %%zmm" #n ", " #n "*48+44(%%esi)\n\t"
// The arguments pushed last first, as the caller of a cdecl function does.
#define CALL_KERNEL                                                                   \
    "pushl 20(%%esi)\n\tpushl 16(%%esi)\n\tpushl 12(%%esi)\n\t"                      \
    "pushl 8(%%esi)\n\tpushl 4(%%esi)\n\tpushl (%%esi)\n\t"                          \
    "call *24(%%esi)\n\taddl $24, %%esp\n\t"
#define KERNEL_CLOBBERS \
    "eax", "ecx", "edx", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"

static_assert(offsetof(UpperProbe, run) == 24 && offsetof(UpperProbe, upper) == 28);

// Built for SSE2, for the names of the registers in the clobbers; the
// compiler's code here uses none of them.
__attribute__((target("sse2"))) void run_with_upper_data(UpperProbe &p, bool zmm) {
    if (zmm)
        __asm__ volatile(VELTHANE_EACH_REGISTER(FILL_ZMM) CALL_KERNEL VELTHANE_EACH_REGISTER(READ_YMM)
                             VELTHANE_EACH_REGISTER(READ_ZMM)
                         : : "S"(&p) : KERNEL_CLOBBERS);
    else
        __asm__ volatile(VELTHANE_EACH_REGISTER(FILL_YMM) CALL_KERNEL VELTHANE_EACH_REGISTER(READ_YMM)
                         : : "S"(&p) : KERNEL_CLOBBERS);
}

// The registers whose upper part does not hold `byte` throughout.
std::string upper_parts_not(const UpperProbe &p, bool zmm, unsigned char byte) {
    std::string registers;
    const int bytes = zmm ? 48 : 16;
    for (int r = 0; r < 8; ++r)
        if (std::count(p.upper[r], p.upper[r] + bytes, byte) != bytes)
            registers += (zmm ? " zmm" : " ymm") + std::to_string(r);
    return registers;
}

// Leaves every register as it finds it: no AVX, and so no vzeroupper.
int keeps_the_upper_state(const PIXEL_YC *, const PIXEL_YC *, int, int, int, int) { return 0; }

TEST_P(CombKernel, LeavesTheUpperVectorStateClean) {
    if (!(kernel().needs & (CPU_AVX2 | CPU_AVX512)))
        GTEST_SKIP() << "legacy SSE cannot leave the upper state in use";
    const bool zmm = kernel().needs & CPU_AVX512;
    for (int w : {40, 5}) {
        const KernelCase c{3, 9, w, w + 1, 12, Content::full_range};
        const CaseImages images(c);
        UpperProbe p{images.cur(), images.prev(), c.h, c.pitch, c.w, c.gain, kernel().run, {}};
        // The probe itself: a function without vzeroupper leaves the caller's data.
        p.run = keeps_the_upper_state;
        run_with_upper_data(p, zmm);
        ASSERT_EQ(upper_parts_not(p, zmm, 0xff), "");
        p.run = kernel().run;
        std::memset(p.upper, 0x5a, sizeof p.upper);
        run_with_upper_data(p, zmm);
        EXPECT_EQ(upper_parts_not(p, zmm, 0), "") << "upper parts left holding data, w " << w;
    }
}
#else
// In 64-bit code vzeroupper clears the upper parts of every register the
// component holds, so the processor's record of state in use (XGETBV with
// ECX = 1), where it keeps one, tells whether any is left.
bool state_in_use(unsigned *in_use) {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
    if (!__get_cpuid_count(0xD, 1, &a, &b, &c, &d) || !(a & 4)) return false;
    unsigned hi;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(*in_use), "=d"(hi) : "c"(1));  // xgetbv
    return true;
}

// The upper halves of ymm0-15 and of zmm0-15.
const unsigned UPPER_STATE = 0x4 | 0x40;

// Built for SSE2 only, so that the compiler adds no vzeroupper after them.
__attribute__((target("sse2"))) void fill_ymm0() {
    __asm__ volatile("vpcmpeqd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
}
__attribute__((target("sse2"))) void fill_zmm1() {
    __asm__ volatile("vpternlogd $0xff, %%zmm1, %%zmm1, %%zmm1" ::: "xmm1");
}

TEST_P(CombKernel, LeavesTheUpperVectorStateClean) {
    if (!(kernel().needs & (CPU_AVX2 | CPU_AVX512)))
        GTEST_SKIP() << "legacy SSE cannot leave the upper state in use";
    const KernelCase c{3, 9, 40, 41, 12, Content::full_range};
    const CaseImages images(c);
    // Data in the upper parts, as a caller might have left it.
    fill_ymm0();
    if (kernel().needs & CPU_AVX512) fill_zmm1();
    unsigned in_use;
    if (!state_in_use(&in_use) || !(in_use & UPPER_STATE))
        GTEST_SKIP() << "this processor does not report the upper vector state";
    kernel().run(images.cur(), images.prev(), c.h, c.pitch, c.w, c.gain);
    ASSERT_TRUE(state_in_use(&in_use));
    EXPECT_EQ(in_use & UPPER_STATE, 0u) << std::hex << "state in use: 0x" << in_use;
}
#endif

// The compiler's runtime reads the same CPUID and XGETBV bits its own way (it
// asks for zmm16-31 to be saved even in 32-bit code, which makes no difference
// under a 64-bit kernel).
TEST(CpuFeatures, AgreeWithTheCompilersOwnDetection) {
    __builtin_cpu_init();
    const unsigned expected =
        (__builtin_cpu_supports("sse2") ? CPU_SSE2 : 0) |
        (__builtin_cpu_supports("avx2") ? CPU_AVX2 : 0) |
        (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? CPU_AVX512 : 0);
    EXPECT_EQ(cpu_features(), expected);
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

const unsigned ALL = CPU_SSE2 | CPU_AVX2 | CPU_AVX512;

// The CPU mask alone decides: AVX2, else SSE2, else the reference; never a
// kernel the mask does not allow.
TEST(CombPickKernel, TakesThePreferredKernelTheProcessorRuns) {
    const struct {
        unsigned cpu;
        const char *picked;
    } cases[] = {
        {ALL, "avx2"},
        {CPU_SSE2 | CPU_AVX2, "avx2"},
        {CPU_SSE2, "sse2"},
        {0, "ref"},
        // The AVX-512 kernel is never preferred; the AVX2 kernel needs SSE2 as well.
        {CPU_SSE2 | CPU_AVX512, "sse2"},
        {CPU_AVX2 | CPU_AVX512, "ref"},
        {CPU_AVX2, "ref"},
    };
    for (const auto &c : cases) {
        const comb_kernel_info *kernel = comb_pick_kernel(c.cpu);
        EXPECT_STREQ(kernel->name, c.picked) << "CPU mask " << c.cpu;
        EXPECT_TRUE(kernel_runs(*kernel, c.cpu)) << "CPU mask " << c.cpu;
    }
    EXPECT_EQ(comb_pick_kernel(0), &comb_reference);
    EXPECT_EQ(comb_active_kernel(), comb_pick_kernel(cpu_features()));
}

TEST(CombFindKernel, KnowsEachKernelByItsNameAndNoOther) {
    EXPECT_EQ(comb_find_kernel("ref"), &comb_reference);
    for (const comb_kernel_info *kernel : vector_kernels())
        EXPECT_EQ(comb_find_kernel(kernel->name), kernel) << kernel->name;
    for (const char *name : {"", "AVX512", "avx512 ", "avx", "sse", "reference"})
        EXPECT_EQ(comb_find_kernel(name), nullptr) << "'" << name << "'";
    EXPECT_EQ(comb_find_kernel(nullptr), nullptr);
    EXPECT_EQ(comb_reference.needs, 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// The images of a case end where the metric's reads end: on the heap with row
// 0 and the padding poisoned, in pages with everything else unreadable. A read
// of any of them is reported, not passed over.
TEST(CaseImagesDeathTest, ReportAnyReadOutsideTheMetricsSamples) {
    const KernelCase c{1, 7, 10, 16, 16, Content::full_range};
    const size_t last = samples_read(c) - 1;
    const size_t stride = 3 * size_t(c.pitch);
    auto read = [&](Placement placement, std::ptrdiff_t i) {
        const CaseImages images(c, placement);
        volatile short v = images.cur_samples()[i];
        (void)v;
    };
    read(Placement::heap, last);
    read(Placement::heap, stride);
    EXPECT_DEATH(read(Placement::heap, last + 1), "heap-buffer-overflow");
    EXPECT_DEATH(read(Placement::heap, 0), "use-after-poison");                // row 0
    EXPECT_DEATH(read(Placement::heap, 2 * stride + 3 * 10), "use-after-poison");  // padding of row 2
    for (Placement p : {Placement::last_sample_at_page_end, Placement::row_zero_unreadable})
        read(p, last), read(p, stride);
    EXPECT_DEATH(read(Placement::last_sample_at_page_end, last + 1), "SEGV");
    EXPECT_DEATH(read(Placement::row_zero_unreadable, -1), "SEGV");
}
#endif

}  // namespace
