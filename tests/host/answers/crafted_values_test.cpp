// The crafted pairs' values from the luma alone against the metric itself on
// the pictures they stand for: frame n - 1 and frame n with colour 0 and the
// two weaves, every way the processor runs them, on content that keeps to
// the nominal range and on content that drives every saturation.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "host/answers/crafted_values.h"
#include "measure/comb.h"
#include "measure/comb_kernels.h"

namespace {

std::vector<PIXEL_YC> picture(const std::vector<short> &even_rows, const std::vector<short> &odd_rows, int w, int h) {
    std::vector<PIXEL_YC> out(size_t(w) * h);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) out[size_t(row) * w + x] = {(row % 2 ? odd_rows : even_rows)[size_t(row) * w + x], 0, 0};
    return out;
}

// What the metric (its reference) gives for frame n after n - 1, then the
// top-first and the bottom-first weave after n - 1.
CraftedValues by_the_metric(const std::vector<short> &before, const std::vector<short> &frame, int w, int h) {
    const std::vector<PIXEL_YC> p = picture(before, before, w, h), n = picture(frame, frame, w, h),
                                top = picture(frame, before, w, h), bottom = picture(before, frame, w, h);
    return {comb_difference_ref(n.data(), p.data(), h, w, w, 12), comb_difference_ref(top.data(), p.data(), h, w, w, 12),
            comb_difference_ref(bottom.data(), p.data(), h, w, w, 12)};
}

enum class Content { nominal, any, extremes };

std::vector<short> luma(Content content, int w, int h, std::mt19937 &random) {
    std::vector<short> out(size_t(w) * h);
    std::uniform_int_distribution<int> nominal(0, 4096), any(-32768, 32767), coin(0, 1);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            short &v = out[size_t(row) * w + x];
            switch (content) {
            case Content::nominal: v = short(nominal(random)); break;
            case Content::any: v = short(any(random)); break;
            // Rows of the largest and smallest values, now and then the other.
            case Content::extremes: v = short((row % 2 == 0) != (coin(random) && coin(random)) ? 32767 : -32768); break;
            }
        }
    return out;
}

TEST(CraftedValues, AreTheMetricsOwnForEveryGeometryAndContent) {
    struct Geometry {
        int w, h;
    };
    std::vector<Geometry> geometries;
    for (int w = 1; w <= 13; ++w)
        for (int h : {0, 4, 5, 6, 7, 8, 11}) geometries.push_back({w, h});
    for (Geometry g : {Geometry{31, 9}, Geometry{64, 12}, Geometry{130, 7}, Geometry{16389, 5}}) geometries.push_back(g);
    std::mt19937 random(20261219);
    for (const char *name : {"plain", "sse2", "avx2"}) {
        const CraftedValuesKernel kernel = crafted_values_kernel(name);
        if (!kernel) continue;  // not on this processor
        for (Content content : {Content::nominal, Content::any, Content::extremes})
            for (Geometry g : geometries) {
                SCOPED_TRACE(testing::Message() << name << ", content " << int(content) << ", " << g.w << "x" << g.h);
                const std::vector<short> before = luma(content, g.w, g.h, random), frame = luma(content, g.w, g.h, random);
                const CraftedValues want = by_the_metric(before, frame, g.w, g.h), got = kernel(before.data(), frame.data(), g.w, g.h);
                EXPECT_EQ(got.pair, want.pair);
                EXPECT_EQ(got.top_first, want.top_first);
                EXPECT_EQ(got.bottom_first, want.bottom_first);
            }
    }
    EXPECT_NE(crafted_values_kernel("plain"), nullptr);
}

}  // namespace
