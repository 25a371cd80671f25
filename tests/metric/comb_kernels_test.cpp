// Kernel selection, and proof that the sanitizers see what the differential
// checks (tests/common/comb_kernel_check.cpp, built in here) must not do.
#include <gtest/gtest.h>

#include <string>

#include "measure/comb_kernels.h"
#include "tests/common/comb_kernel_check.h"

namespace {

const unsigned ALL = COMB_SSE2 | COMB_AVX2 | COMB_AVX512;

TEST(CombPickKernel, TakesTheRequestOnlyWhereItCanRun) {
    const struct {
        const char *request;
        unsigned features;
        const char *picked;
    } cases[] = {
        // No request, or one naming no kernel: AVX2 or the best below it.
        {nullptr, ALL, "avx2"},
        {nullptr, COMB_SSE2 | COMB_AVX2, "avx2"},
        {nullptr, COMB_SSE2, "sse2"},
        {nullptr, 0, "ref"},
        {"", ALL, "avx2"},
        {"AVX512", ALL, "avx2"},
        {"avx512 ", ALL, "avx2"},
        {"avx", COMB_SSE2, "sse2"},
        // Each kernel on request.
        {"ref", ALL, "ref"},
        {"sse2", ALL, "sse2"},
        {"avx2", ALL, "avx2"},
        {"avx512", ALL, "avx512"},
        // A request the machine cannot meet: the best below it.
        {"avx512", COMB_SSE2 | COMB_AVX2, "avx2"},
        {"avx512", COMB_SSE2, "sse2"},
        {"avx2", COMB_SSE2, "sse2"},
        {"sse2", 0, "ref"},
        {"avx512", 0, "ref"},
        // The AVX-512 kernel is built with AVX2 allowed as well.
        {"avx512", COMB_SSE2 | COMB_AVX512, "sse2"},
        {nullptr, COMB_AVX2 | COMB_AVX512, "ref"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(comb_pick_kernel(c.request, c.features)->name, c.picked)
            << (c.request ? c.request : "(none)") << ", features " << c.features;
}

#if defined(__SANITIZE_ADDRESS__)
// The images of a case end where the metric's reads end, with row 0 and the
// padding poisoned: a read of any of them is reported, not passed over.
TEST(CaseImagesDeathTest, ReportAnyReadOutsideTheMetricsSamples) {
    const KernelCase c{1, 7, 10, 16, 16, Content::full_range};
    const size_t last = samples_read(c.h, c.pitch, c.w) - 1;
    const size_t stride = 3 * size_t(c.pitch);
    auto read = [&](size_t i) {
        const CaseImages images(c);
        volatile short v = images.cur.data()[i];
        (void)v;
    };
    read(last);
    read(stride);
    EXPECT_DEATH(read(last + 1), "heap-buffer-overflow");
    EXPECT_DEATH(read(0), "use-after-poison");                // row 0
    EXPECT_DEATH(read(2 * stride + 3 * 10), "use-after-poison");  // padding of row 2
}
#endif

}  // namespace
