// The metric's hand-worked cases, measured through the real module: frame 1 of
// a two-frame clip, the value read back from the settings window's title.
#include <gtest/gtest.h>

#include "tests/common/session.h"

namespace {

void expect_measured(const MetricCase &c) {
    auto host = pair_session(c);
    host->show_frame(1);
    ASSERT_TRUE(host->last_result()) << c.name;
    EXPECT_EQ(host->title(), final_title(c.expected)) << c.name;
}

TEST(MetricThroughModule, HandWorkedCases) {
    for (const MetricCase &c : metric_cases()) expect_measured(c);
}

TEST(MetricThroughModule, TotalBeyond32Bits) {
    expect_measured(beyond_32_bits(12));
    expect_measured(beyond_32_bits(16));
}

}  // namespace
