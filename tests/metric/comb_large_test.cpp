// The kernels on the largest images the 32-bit host holds (tests/plugin/
// geometry_test.cpp, LargestImage), one very tall and one very wide: millions
// of row steps into the 64-bit totals, and rows of millions of samples through
// the vector accumulators, each image ending at a page that may not be read.
#include <gtest/gtest.h>

#include "tests/common/comb_harness.h"

namespace {

TEST(CombKernelsOnLargeImages, MatchTheReference) {
    struct Large {
        const char *name;
        int h, w, pitch;
        Content content;
        int gain;
    };
    const Large cases[] = {
        {"8191 x 8191, pitch 8192", 8191, 8191, 8192, Content::full_range, 16},
        {"3 x 8388609", 8388609, 3, 3, Content::extreme_values, 16},
        {"4194305 x 6", 6, 4194305, 4194305, Content::nominal_stripes, 0},
    };
    const std::vector<const comb_kernel_info *> kernels = runnable_vector_kernels();
    if (kernels.empty()) GTEST_SKIP() << "this processor runs no vector kernel";
    for (const Large &l : cases) {
        SCOPED_TRACE(l.name);
        const KernelCase c{0x6c61, l.h, l.w, l.pitch, l.gain, l.content};
        const CaseImages images(c, Placement::last_sample_at_page_end);
        ASSERT_TRUE(images.ok());
        EXPECT_EQ(check_kernels(kernels, images), "");
    }
}

}  // namespace
