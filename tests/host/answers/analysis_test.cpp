// The analysis of a clip's values: the groups, the suggested sliders, the
// verdict and its sections, on synthetic value sequences whose truth is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>

#include "host/answers/analysis.h"

void PrintTo(const Section &s, std::ostream *out) {
    *out << s.first << "-" << s.last << " " << s.kind << " " << s.phase;
}

namespace {

// Values from a pattern, one letter a frame after frame 0 (which has none):
// 'u' an uneven pair (a value in [high_min, high_max]), 'e' an even pair with
// motion ([low_min, low_max]), 's' a still (0), 'c' a scene cut (a value of 0
// or 1 where the pattern would have an uneven pair), 'x' no value (a failure),
// 'O' an outlier: an even pair scoring twice the top of the low values, 'b'
// an even pair scoring 6.5 times that (as colour makes some at a pan of a pixel),
// 'U' an uneven pair both of whose fields differ from its predecessor's (the
// middle one of pulldown's three: [high_max, 1.6 high_max]).
struct Levels {
    int low_min, low_max, high_min, high_max;
};

Values values_of(const std::string &pattern, const Levels &l) {
    Values v{std::nullopt};
    std::uint32_t state = 12345;
    auto spread = [&](int lo, int hi) {
        state = state * 1664525u + 1013904223u;
        return lo + int((state >> 8) % std::uint32_t(hi - lo + 1));
    };
    for (char c : pattern) switch (c) {
        case 'u': v.push_back(spread(l.high_min, l.high_max)); break;
        case 'U': v.push_back(spread(l.high_max, l.high_max / 5 * 8)); break;
        case 'e': v.push_back(spread(l.low_min, l.low_max)); break;
        case 's': v.push_back(0); break;
        case 'c': v.push_back(spread(0, 1)); break;
        case 'x': v.push_back(std::nullopt); break;
        case 'O': v.push_back(2 * l.low_max); break;
        case 'b': v.push_back(13 * l.low_max / 2); break;
        }
    return v;
}

std::string repeat(const std::string &s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// Pulldown of phase p from frame 1 on: frame n is over when (n - p) mod 5 < 3.
std::string pulldown(int phase, int frames, int first = 1) {
    std::string s;
    for (int n = first; n < first + frames; ++n) s += (n + 5 - phase) % 5 < 3 ? 'u' : 'e';
    return s;
}

// Pulldown as telecine makes it, phase 2: the middle frame of the three over
// scores higher than the other two.
std::string telecined(int frames) {
    std::string s = pulldown(2, frames);
    for (size_t i = 2; i < s.size(); i += 5) s[i] = 'U';  // frames 5g + 3
    return s;
}

// A pattern with letter c at the given frames (counted from 1, as the pattern).
std::string with(std::string pattern, std::initializer_list<int> frames, char c) {
    for (int n : frames) pattern[size_t(n - 1)] = c;
    return pattern;
}

// What a crafted pair scores for a frame of each kind: progressive content
// gives an uneven pair's value, interlaced content about an even pair's.
std::vector<Reference> crafted(const Values &fine, int level) {
    std::vector<Reference> refs;
    for (int n : reference_frames(fine)) refs.push_back({n, *fine[size_t(n)], level});
    return refs;
}

// Crafted pairs as the plug-in scores them for frames made by pattern: an
// uneven pair's own pair scores about twice its crafted one, an even pair's
// far below its crafted one, which scores like an uneven pair.
std::vector<Reference> told_by(const std::string &pattern, const Values &fine, int uneven_level) {
    std::vector<Reference> refs;
    for (int n : reference_frames(fine)) {
        const int v = *fine[size_t(n)];
        if (pattern[size_t(n - 1)] == 'u' || pattern[size_t(n - 1)] == 'U') refs.push_back({n, v, v / 2});
        else refs.push_back({n, v / 8, uneven_level});
    }
    return refs;
}

// 1080p-like levels, 320x240-like levels and a slow pan at 320x240.
constexpr Levels BIG{23, 2538, 1700000, 3300000};
constexpr Levels SMALL{0, 12000, 60000, 143000};
constexpr Levels SLOW{0, 3000, 9000, 20000};
constexpr Levels ONE_PIXEL{500, 600, 11000, 25000};
// A long 320x240 pulldown whose even pairs' motion varies: the uneven pairs
// start only 1.17 times above the even pairs' top (the middle ones of three
// at 68000 to 108800).
constexpr Levels THIN{3400, 25800, 30200, 68000};

TEST(Analysis, VerdictAndSectionsMatchHowTheValuesWereMade) {
    struct Case {
        const char *name;
        Values fine;
        int reference;  // what the crafted pairs score; -1: not measured (one pass); -2: told_by
        std::string kind, groups;
        std::vector<Section> sections;
        std::string pattern = {};
        int uneven_level = ONE_PIXEL.high_min;  // told_by's
    };
    const Values pd2 = values_of(pulldown(2, 59), SMALL);
    std::string slow_pattern = pulldown(2, 59);
    for (size_t i = 0; i < slow_pattern.size(); i += 5) slow_pattern[i] = 'b';  // frames 5g + 1
    const std::string thin = telecined(1199);
    // Two near-stills open a wide gap below everything else; the crafted
    // pairs of the even pairs above it contradict it.
    const std::string thin_stills = with(telecined(149), {46, 106}, 's');
    const Case cases[] = {
        {"pulldown phase 2, 320x240", pd2, 20000, "pulldown", "split", {{0, 59, "pulldown", 2}}},
        {"pulldown phase 0, 1080p", values_of(pulldown(0, 99), BIG), 2000000, "pulldown", "split",
         {{0, 99, "pulldown", 0}}},
        {"pulldown phase 4, slow pan", values_of(pulldown(4, 79), SLOW), 9000, "pulldown", "split",
         {{0, 79, "pulldown", 4}}},
        {"pulldown, no reference", pd2, -1, "pulldown", "split", {{0, 59, "pulldown", 2}}},
        {"pulldown with scene cuts", values_of(with(pulldown(2, 60), {3, 9, 22, 48}, 'c'), SMALL), 20000,
         "pulldown", "split", {{0, 60, "pulldown", 2}}},
        {"pulldown with failures", values_of(with(pulldown(2, 60), {3, 7, 8, 30}, 'x'), SMALL), 20000,
         "pulldown", "split", {{0, 60, "pulldown", 2}}},
        {"a cadence break", values_of(pulldown(2, 39) + pulldown(1, 40, 40), SMALL), 20000,
         "pulldown", "split", {{0, 39, "pulldown", 2}, {40, 79, "pulldown", 1}}},
        {"progressive then pulldown", values_of(repeat("e", 39) + pulldown(3, 40, 40), BIG),
         2000000, "mixed", "split", {{0, 39, "progressive", -1}, {40, 79, "pulldown", 3}}},
        {"interlaced then progressive", values_of(repeat("u", 30) + repeat("e", 30), BIG), 2000000,
         "mixed", "split", {{0, 30, "combed", -1}, {31, 60, "progressive", -1}}},
        {"interlaced", values_of(repeat("u", 59), SMALL), 3000, "combed", "uneven",
         {{0, 59, "combed", -1}}},
        {"progressive", values_of(repeat("e", 59), SMALL), 90000, "progressive", "even",
         {{0, 59, "progressive", -1}}},
        // A still start opens a wide gap below the moving frames, but the
        // crafted pairs show the moving ones pair evenly.
        {"progressive, still then moving", values_of(repeat("s", 20) + repeat("e", 39), BIG),
         2000000, "progressive", "even", {{0, 59, "progressive", -1}}},
        {"still", values_of(repeat("s", 59), SMALL), 0, "progressive", "even",
         {{0, 59, "progressive", -1}}},
        {"one group, no reference", values_of(repeat("e", 59), SMALL), -1, "undecided",
         "undecided", {}},
        {"one group, crafted pairs alike", values_of(repeat("e", 59), SMALL), 20000, "undecided",
         "undecided", {}},
        // The widest gap lies between two levels of even pairs; the crafted
        // pairs show which gap parts even from uneven.
        {"pulldown over even pairs of two levels", values_of(slow_pattern, ONE_PIXEL), -2, "pulldown",
         "split", {{0, 59, "pulldown", 2}}, slow_pattern},
        // The groups touch at gain 0 but part at the finest gain, and the
        // crafted pairs on both sides of that thin gap confirm it.
        {"pulldown, a thin gap", values_of(thin, THIN), -2, "pulldown", "split", {{0, 1199, "pulldown", 2}},
         thin, THIN.high_min},
        {"pulldown, a thin gap above a few stills", values_of(thin_stills, THIN), -2, "pulldown", "split",
         {{0, 149, "pulldown", 2}}, thin_stills, THIN.high_min},
        {"nothing measured", Values{std::nullopt}, 0, "undecided", "none", {}},
        {"no frames", Values{}, 0, "undecided", "none", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Analysis a = c.reference == -1   ? analyse(c.fine, {}, false)
                           : c.reference == -2 ? analyse(c.fine, told_by(c.pattern, c.fine, c.uneven_level))
                                               : analyse(c.fine, crafted(c.fine, c.reference));
        EXPECT_EQ(a.groups, c.groups) << a.why;
        EXPECT_EQ(a.verdict.kind, c.kind);
        EXPECT_EQ(a.verdict.sections, c.sections);
    }
}

// Given back to the sliders, the suggestion stops at exactly the uneven
// pairs, at the smallest gain that separates them cleanly within the slider.
TEST(Analysis, SuggestedSlidersStopExactlyAtTheUnevenPairs) {
    struct Case {
        const char *name;
        std::string pattern;
        Levels levels;
        int gain;
        // The groups part by less than 1.5 times at every gain: crafted pairs
        // as told_by has them confirm the gap, and the suggestion says it is thin.
        bool thin = false;
    };
    const Case cases[] = {
        {"320x240", pulldown(2, 59), SMALL, 0},
        {"1080p", pulldown(2, 59), BIG, 0},
        {"slow pan", pulldown(2, 59), SLOW, 1},
        {"a very slow pan", pulldown(2, 59), {0, 300, 900, 2000}, 5},
        {"long, with cuts and outliers", "ucOu" + pulldown(2, 20000, 5) + "O", SMALL, 0},
        {"large frames at a fast pan", pulldown(2, 59), {0, 600000, 2400000, 9000000}, 0},
        {"two combed frames in a long progressive clip", repeat("e", 1500) + "uu" + repeat("e", 1500),
         BIG, 0},
        // Three steps apart first at gain 2 (25 and 29), one at gain 0 (6 and 7).
        {"a thin gap", telecined(1199), THIN, 2, true},
        // Never three steps apart within the slider (233 and 235 at gain 5,
        // past it at gain 6): one first at gain 4 (116 and 117).
        {"a very thin gap", pulldown(2, 1199), {20000, 29950, 30150, 40000}, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Values fine = values_of(c.pattern, c.levels);
        const Analysis a =
            analyse(fine, c.thin ? told_by(c.pattern, fine, c.levels.high_min) : crafted(fine, c.levels.high_min));
        ASSERT_TRUE(a.suggested.found) << a.why;
        EXPECT_EQ(a.suggested.thin, c.thin);
        EXPECT_EQ(a.suggested.gain, c.gain);
        EXPECT_GE(a.suggested.threshold, 0);
        EXPECT_LE(a.suggested.threshold, 256);
        std::vector<int> uneven;
        for (size_t i = 0; i < c.pattern.size(); ++i)
            if (c.pattern[i] == 'u' || c.pattern[i] == 'U') uneven.push_back(int(i) + 1);
        EXPECT_EQ(frames_over(values_at_gain(fine, a.suggested.gain), a.suggested.threshold), uneven);
        // The ranges reported are the two groups' at that gain, and the threshold between them.
        EXPECT_LE(a.suggested.low.min, a.suggested.low.max);
        EXPECT_LE(a.suggested.low.max, a.suggested.threshold);
        EXPECT_LT(a.suggested.threshold, a.suggested.high.min);
        EXPECT_LE(a.suggested.high.min, a.suggested.high.max);
    }
}

// One group: a combed clip's suggestion stops at every frame, a progressive
// clip's at none, with the crafted pairs standing for the other group.
TEST(Analysis, OneGroupTakesTheOtherFromTheCraftedPairs) {
    const Values interlaced = values_of(repeat("u", 59), SMALL);
    const Analysis combed = analyse(interlaced, crafted(interlaced, 3000));
    ASSERT_TRUE(combed.suggested.found);
    EXPECT_EQ(frames_over(values_at_gain(interlaced, combed.suggested.gain), combed.suggested.threshold)
                  .size(),
              59u);
    EXPECT_EQ(combed.low, (ValueRange{3000, 3000}));

    const Values progressive = values_of(repeat("e", 59), SMALL);
    const Analysis clean = analyse(progressive, crafted(progressive, 90000));
    ASSERT_TRUE(clean.suggested.found);
    EXPECT_TRUE(frames_over(values_at_gain(progressive, clean.suggested.gain), clean.suggested.threshold)
                    .empty());
    EXPECT_EQ(clean.high, (ValueRange{90000, 90000}));

    // Groups that overlap give no suggestion, and say so.
    const Values p = values_of(repeat("e", 59), SMALL);
    std::vector<Reference> six_times;
    for (int n : reference_frames(p)) six_times.push_back({n, *p[size_t(n)], 6 * *p[size_t(n)]});
    const Analysis overlap = analyse(p, six_times);
    EXPECT_FALSE(overlap.suggested.found);
    EXPECT_EQ(overlap.groups, "even");
}

// Frames over a threshold as runs, and as an ffmpeg select expression.
TEST(Analysis, RangesAndSelectExpression) {
    struct Case {
        Values values;
        int threshold;
        std::vector<FrameRange> ranges;
        std::string select;
    };
    const Case cases[] = {
        {{std::nullopt, 3, 5, 9, 1, std::nullopt, 7, 8}, 4, {{2, 3}, {6, 7}},
         "'between(n,2,3)+between(n,6,7)'"},
        {{std::nullopt, 0, 5, 0, 5}, 4, {{2, 2}, {4, 4}}, "'eq(n,2)+eq(n,4)'"},
        {{std::nullopt, 0, 1}, 1, {}, "'0'"},
        {{}, 0, {}, "'0'"},
    };
    for (const Case &c : cases) {
        const std::vector<FrameRange> ranges = ranges_of(frames_over(c.values, c.threshold));
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_EQ(select_expression(ranges), c.select);
    }
}

// The gain-12 value gives every lower gain's exactly: one shift of one
// non-negative difference, as the plug-in makes it.
TEST(Analysis, ValueAtGainIsTheShiftOfTheFinestValue) {
    for (std::int64_t raw : {0ll, 1ll, 15ll, 16ll, 65535ll, 65536ll, 1234567ll, 2147483647ll})
        for (int gain = 0; gain <= 12; ++gain)
            EXPECT_EQ(value_at_gain(int(raw >> 4), gain), int(raw >> (16 - gain))) << raw << " " << gain;
}

// Short runs do not become sections of their own; a change has to pay.
TEST(Analysis, SectionsIgnoreShortRuns) {
    std::vector<std::optional<bool>> over(100, false);
    over[0].reset();
    for (int n : {30, 31, 32, 60}) over[size_t(n)] = true;  // a burst and a lone frame
    EXPECT_EQ(sections_of(over), (std::vector<Section>{{0, 99, "progressive", -1}}));
    for (int n = 40; n < 50; ++n) over[size_t(n)] = true;  // ten frames in a row do
    EXPECT_EQ(sections_of(over), (std::vector<Section>{{0, 39, "progressive", -1},
                                                       {40, 49, "combed", -1},
                                                       {50, 99, "progressive", -1}}));
    EXPECT_EQ(sections_of({}), std::vector<Section>{});
    EXPECT_EQ(kind_of({}), "undecided");
}

}  // namespace

namespace {

// The crafted pairs asked for are a few, whatever the clip's length or how
// many frames share a value, spread over the values, frame 0 never.
TEST(Analysis, ReferenceFramesAreAFewSpreadOverTheValues) {
    Values same(20001, 4096);
    same[0].reset();
    for (size_t n = 1; n < same.size(); n += 5) same[n] = 900000;  // a split, each side one value
    const std::vector<int> frames = reference_frames(same);
    EXPECT_LE(frames.size(), 15u);
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
    bool low = false, high = false;
    for (int n : frames) {
        ASSERT_GE(n, 1);
        (*same[size_t(n)] == 900000 ? high : low) = true;
    }
    EXPECT_TRUE(low && high);
    EXPECT_TRUE(reference_frames(Values{std::nullopt}).empty());
}

}  // namespace
