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

TEST(CombDifference, SmallHeightsReadNothing) {
    for (int h = -1; h <= 4; ++h) EXPECT_EQ(comb_difference(nullptr, nullptr, h, 4, 4, 12), 0);
}

}  // namespace
