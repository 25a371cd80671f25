#include <gtest/gtest.h>

#include <random>

#include "measure/comb.h"
#include "tests/common/metric_cases.h"

namespace {

int measure(const MetricCase &c) {
    return comb_difference(c.cur.pixels.data(), c.prev.pixels.data(), c.cur.h, c.cur.pitch, c.cur.w,
                           c.gain);
}

TEST(CombDifference, HandWorkedCases) {
    for (const MetricCase &c : metric_cases()) EXPECT_EQ(measure(c), c.expected) << c.name;
}

TEST(CombDifference, TotalBeyond32BitsIsExactThenSaturates) {
    for (int gain : {12, 16}) {
        MetricCase c = beyond_32_bits(gain);
        EXPECT_EQ(measure(c), c.expected) << c.name;
    }
    EXPECT_EQ(beyond_32_bits(16).expected, 2147483647);
    EXPECT_EQ(beyond_32_bits(12).expected, 136834992);
}

TEST(CombDifference, IdenticalImagesGiveZero) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    Image img(37, 29, 40);
    for (PIXEL_YC &p : img.pixels) p = {short(sample(rng)), short(sample(rng)), short(sample(rng))};
    EXPECT_EQ(comb_difference(img.pixels.data(), img.pixels.data(), img.h, img.pitch, img.w, 16), 0);
}

// Rows 0 and (for even h) h-1 are never read, nor anything past 3*w in a row:
// the images end exactly where the last row read ends, so ASan sees any over-read.
TEST(CombDifference, ReadsOnlyTheRowsAndSamplesItUses) {
    for (int h : {5, 6, 7, 8}) {
        MetricCase c = nominal_extremes("bounds", 5, h, 9, 12, 0);
        const int last_row_read = 2 * row_steps(h) + 2;  // r_last + 2
        ASSERT_EQ(last_row_read, comb_last_row_read(h));
        const int expected = measure(c);
        for (PIXEL_YC v : {ALL_MAX, ALL_MIN}) {
            c.cur.fill_row(0, v);
            c.prev.fill_row(0, v);
            if (last_row_read < h - 1) {
                c.cur.fill_row(h - 1, v);
                c.prev.fill_row(h - 1, v);
            }
        }
        const size_t used = size_t(last_row_read) * c.cur.pitch + c.cur.w;
        std::vector<PIXEL_YC> cur(c.cur.pixels.begin(), c.cur.pixels.begin() + used);
        std::vector<PIXEL_YC> prev(c.prev.pixels.begin(), c.prev.pixels.begin() + used);
        EXPECT_EQ(comb_difference(cur.data(), prev.data(), h, c.cur.pitch, c.cur.w, 12), expected)
            << "h " << h;
    }
}

// What the kernels, the benchmarks, the guard pages and the tests take as the
// metric's reads (their images end there, so any read beyond is caught): the
// last row is h - 1 for odd h and h - 2 for even h, from row 1, 3*w samples each.
TEST(CombGeometry, NamesTheRowsAndSamplesRead) {
    const struct {
        int h, steps, last_row;
    } rows[] = {{-1, 0, 0}, {0, 0, 0}, {4, 0, 0}, {5, 1, 4}, {6, 1, 4}, {7, 2, 6}, {8, 2, 6},
                {1081, 539, 1080}, {1080, 538, 1078}};
    for (const auto &r : rows) {
        EXPECT_EQ(comb_row_steps(r.h), r.steps) << "h " << r.h;
        EXPECT_EQ(comb_row_steps(r.h), row_steps(r.h)) << "h " << r.h;
        EXPECT_EQ(comb_last_row_read(r.h), r.last_row) << "h " << r.h;
        EXPECT_EQ(comb_last_step(r.h), r.last_row ? r.last_row - 2 : 0) << "h " << r.h;
    }
    EXPECT_EQ(comb_row_samples_read(0), 0);
    EXPECT_EQ(comb_row_samples_read(-3), 0);
    EXPECT_EQ(comb_row_samples_read(5), 15);
    EXPECT_EQ(comb_samples_spanned(7, 9, 5), 6 * 27 + 15);
    EXPECT_EQ(comb_samples_spanned(7, 9, 0), 0);
    EXPECT_EQ(comb_samples_spanned(4, 9, 5), 0);
    // Beyond 32 bits: 8191 rows of a pitch of a million pixels.
    EXPECT_EQ(comb_samples_spanned(8191, 1 << 20, 8191), 8190LL * 3 * (1 << 20) + 3 * 8191);
}

TEST(CombDifference, SmallHeightsReadNothing) {
    for (int h = -1; h <= 4; ++h) EXPECT_EQ(comb_difference(nullptr, nullptr, h, 4, 4, 12), 0);
}

}  // namespace
