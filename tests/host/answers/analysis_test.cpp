// The analysis of a clip's values: the groups, the suggested sliders, the
// verdict and its sections, on synthetic value sequences whose truth is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>

#include "host/answers/analysis.h"

void PrintTo(const Section &s, std::ostream *out) {
    static const char *const KINDS[] = {"progressive", "pulldown", "combed"};
    *out << s.first << "-" << s.last << " " << KINDS[int(s.kind)] << (s.cadence == Cadence::two_three_three_two ? " 2:3:3:2" : "")
         << " " << s.phase;
}

namespace {

// Values from a pattern, one letter a frame after frame 0 (which has none):
// 'u' an uneven pair (a value in [high_min, high_max]), 'e' an even pair with
// motion ([low_min, low_max]), 's' a still (0), 'c' a scene cut (a value of 0
// or 1 where the pattern would have an uneven pair), 'x' no value (a failure),
// 'O' an outlier: an even pair scoring twice the top of the low values, 'b'
// an even pair scoring 6.5 times that (as colour makes some at a pan of a pixel),
// 'U' an uneven pair both of whose fields differ from its predecessor's (the
// middle one of pulldown's three: [high_max, 1.6 high_max]), 'h' an uneven
// pair scoring half the lowest uneven pair (as the first and last of
// pulldown's three when the motion is mostly vertical).
struct Levels {
    int low_min, low_max, high_min, high_max;
};

Values values_of(const std::string &pattern, const Levels &l) {
    Values v{std::nullopt};
    // Not a plain linear congruential generator: its lattice can put a
    // five-frame pattern into a few dozen consecutive values.
    std::mt19937 random(12345);
    auto spread = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (char c : pattern) switch (c) {
        case 'u': v.push_back(spread(l.high_min, l.high_max)); break;
        case 'U': v.push_back(spread(l.high_max, l.high_max / 5 * 8)); break;
        case 'e': v.push_back(spread(l.low_min, l.low_max)); break;
        case 's': v.push_back(0); break;
        case 'c': v.push_back(spread(0, 1)); break;
        case 'x': v.push_back(std::nullopt); break;
        case 'O': v.push_back(2 * l.low_max); break;
        case 'b': v.push_back(13 * l.low_max / 2); break;
        case 'h': v.push_back(l.high_min / 2); break;
        }
    return v;
}

std::string repeat(const std::string &s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// Pulldown of phase p from frame 1 on: frame n is over when (n - p) mod 5 <
// over (3 for 3:2, 2 for 2:3:3:2).
std::string pulldown(int phase, int frames, int first = 1, int over = 3) {
    std::string s;
    for (int n = first; n < first + frames; ++n) s += (n + 5 - phase) % 5 < over ? 'u' : 'e';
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
    for (int n : reference_frames(fine))
        if (fine[size_t(n)]) refs.push_back({n, *fine[size_t(n)], level});
    return refs;
}

// Crafted pairs as the plug-in scores them for frames made by pattern: an
// uneven pair's own pair scores about twice its crafted one, an even pair's
// far below its crafted one, which scores like an uneven pair.
std::vector<Reference> told_by(const std::string &pattern, const Values &fine, int uneven_level) {
    std::vector<Reference> refs;
    for (int n : reference_frames(fine)) {
        if (!fine[size_t(n)]) continue;
        const int v = *fine[size_t(n)];
        if (std::string("uUh").find(pattern[size_t(n - 1)]) != std::string::npos) refs.push_back({n, v, v / 2});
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


Section progressive(int first, int last) { return {first, last, Kind::progressive, Cadence::none, -1}; }
Section combed(int first, int last) { return {first, last, Kind::combed, Cadence::none, -1}; }
Section pulldown32(int first, int last, int phase) { return {first, last, Kind::pulldown, Cadence::three_two, phase}; }
Section pulldown2332(int first, int last, int phase) {
    return {first, last, Kind::pulldown, Cadence::two_three_three_two, phase};
}

// The same sections, each change within two frames of the other's: a frame
// marked alike by the two sides of a change may go to either.
bool alike(const std::vector<Section> &got, const std::vector<Section> &made) {
    if (got.size() != made.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].kind != made[i].kind || got[i].cadence != made[i].cadence || got[i].phase != made[i].phase ||
            std::abs(got[i].first - made[i].first) > 2 || std::abs(got[i].last - made[i].last) > 2)
            return false;
    }
    return true;
}

TEST(Analysis, VerdictAndSectionsMatchHowTheValuesWereMade) {
    struct Case {
        const char *name;
        Values fine;
        int reference;  // what the crafted pairs score; -1: none measured; -2: told_by
        VerdictKind kind;
        Groups groups;
        std::vector<Section> sections;
        std::string pattern = {};
        int uneven_level = ONE_PIXEL.high_min;  // told_by's
    };
    const Values pd2 = values_of(pulldown(2, 59), SMALL);
    std::string slow_pattern = pulldown(2, 59);
    for (size_t i = 0; i < slow_pattern.size(); i += 5) slow_pattern[i] = 'b';  // frames 5g + 1
    const std::string thin = telecined(1199);
    const std::string thin_stills = with(telecined(149), {46, 106}, 's');
    // Telecined testsrc2 scrolling 4 px and 2 rows a frame: the even pairs
    // score 0, the middle one of the three over twice the other two.
    std::string tilt = telecined(99);
    for (char &c : tilt) c = c == 'u' ? 'h' : c == 'U' ? 'u' : 's';
    // A still shot in which only a small box moves: every value tiny.
    constexpr Levels BOX{0, 0, 200, 900};
    // A drift of a row a frame lifts the even pairs to a third of the uneven ones.
    constexpr Levels DRIFT{20000, 40000, 60000, 143000};
    const std::string two_three = pulldown(1, 99, 1, 2);
    const Case cases[] = {
        {"pulldown phase 2, 320x240", pd2, 20000, VerdictKind::pulldown, Groups::split, {pulldown32(0, 59, 2)}},
        {"pulldown phase 0, 1080p", values_of(pulldown(0, 99), BIG), 2000000, VerdictKind::pulldown, Groups::split,
         {pulldown32(0, 99, 0)}},
        {"pulldown phase 4, slow pan", values_of(pulldown(4, 79), SLOW), 9000, VerdictKind::pulldown, Groups::split,
         {pulldown32(0, 79, 4)}},
        {"pulldown, no reference", pd2, -1, VerdictKind::pulldown, Groups::split, {pulldown32(0, 59, 2)}},
        {"pulldown with scene cuts", values_of(with(pulldown(2, 60), {3, 9, 22, 48}, 'c'), SMALL), 20000,
         VerdictKind::pulldown, Groups::split, {pulldown32(0, 60, 2)}},
        {"pulldown with failures", values_of(with(pulldown(2, 60), {3, 7, 8, 30}, 'x'), SMALL), 20000,
         VerdictKind::pulldown, Groups::split, {pulldown32(0, 60, 2)}},
        {"a cadence break", values_of(pulldown(2, 39) + pulldown(1, 40, 40), SMALL), 20000, VerdictKind::pulldown,
         Groups::split, {pulldown32(0, 39, 2), pulldown32(40, 79, 1)}},
        // The even pairs score a thousandth of the uneven ones, under the
        // clip's floor: between crafted pairs (the last at frame 36) they read
        // as a still, which may go to either side of the change.
        {"progressive then pulldown", values_of(repeat("e", 39) + pulldown(3, 40, 40), BIG), 2000000,
         VerdictKind::mixed, Groups::split, {progressive(0, 37), pulldown32(38, 79, 3)}},
        // Without crafted pairs the progressive part is told by the pulldown's levels.
        {"progressive then pulldown, one pass", values_of(repeat("e", 39) + pulldown(3, 40, 40), SMALL), -1,
         VerdictKind::mixed, Groups::split, {progressive(0, 39), pulldown32(40, 79, 3)}},
        {"interlaced then progressive", values_of(repeat("u", 30) + repeat("e", 30), BIG), 2000000,
         VerdictKind::mixed, Groups::split, {combed(0, 30), progressive(31, 60)}},
        {"interlaced", values_of(repeat("u", 59), SMALL), 3000, VerdictKind::combed, Groups::uneven, {combed(0, 59)}},
        {"progressive", values_of(repeat("e", 59), SMALL), 90000, VerdictKind::progressive, Groups::even,
         {progressive(0, 59)}},
        {"progressive, still then moving", values_of(repeat("s", 20) + repeat("e", 39), BIG), 2000000,
         VerdictKind::progressive, Groups::even, {progressive(0, 59)}},
        {"still", values_of(repeat("s", 59), SMALL), 0, VerdictKind::progressive, Groups::even, {progressive(0, 59)}},
        {"pulldown over even pairs of two levels", values_of(slow_pattern, ONE_PIXEL), -2, VerdictKind::pulldown,
         Groups::split, {pulldown32(0, 59, 2)}, slow_pattern},
        {"pulldown, a thin gap", values_of(thin, THIN), -2, VerdictKind::pulldown, Groups::split,
         {pulldown32(0, 1199, 2)}, thin, THIN.high_min},
        {"pulldown, a thin gap above a few stills", values_of(thin_stills, THIN), -2, VerdictKind::pulldown,
         Groups::split, {pulldown32(0, 149, 2)}, thin_stills, THIN.high_min},
        // The failures of a verdict from a gap in the values alone.
        {"pulldown whose middle frame over scores twice the others", values_of(tilt, SMALL), -2,
         VerdictKind::pulldown, Groups::split, {pulldown32(0, 99, 2)}, tilt},
        {"pulldown of a small moving box", values_of(pulldown(2, 99), BOX), -2, VerdictKind::pulldown, Groups::split,
         {pulldown32(0, 99, 2)}, pulldown(2, 99)},
        {"pulldown with a vertical drift", values_of(pulldown(2, 99), DRIFT), -2, VerdictKind::pulldown,
         Groups::split, {pulldown32(0, 99, 2)}, pulldown(2, 99), 150000},
        {"2:3:3:2 pulldown", values_of(two_three, SMALL), -2, VerdictKind::pulldown, Groups::split,
         {pulldown2332(0, 99, 1)}, two_three},
        {"2:3:3:2 pulldown, no crafted pairs", values_of(two_three, SMALL), -1, VerdictKind::pulldown, Groups::split,
         {pulldown2332(0, 99, 1)}},
        {"nothing measured", Values{std::nullopt}, 0, VerdictKind::undecided, Groups::none, {}},
        {"no frames", Values{}, 0, VerdictKind::undecided, Groups::none, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Analysis a = c.reference == -1   ? analyse(c.fine, {})
                           : c.reference == -2 ? analyse(c.fine, told_by(c.pattern, c.fine, c.uneven_level))
                                               : analyse(c.fine, crafted(c.fine, c.reference));
        EXPECT_EQ(a.groups, c.groups) << int(a.why.basis);
        EXPECT_EQ(a.verdict.kind, c.kind);
        EXPECT_TRUE(alike(a.verdict.sections, c.sections)) << testing::PrintToString(a.verdict.sections);
    }
}

// A verdict that cannot be given says which frames and why, with the counts
// behind it.
TEST(Analysis, DeclinesNameTheirSectionAndCounts) {
    const Values flat = values_of(repeat("e", 59), SMALL);
    const Analysis none_told = analyse(flat, {});
    EXPECT_EQ(none_told.verdict.kind, VerdictKind::undecided);
    EXPECT_EQ(none_told.why.basis, Basis::too_few_references);
    EXPECT_EQ(none_told.why.frames, (FrameRange{0, 59}));
    EXPECT_FALSE(none_told.suggested.found);

    // Crafted pairs that say even for some frames and uneven for others
    // whose values do not part.
    std::vector<Reference> split_refs;
    for (int n : reference_frames(flat)) split_refs.push_back({n, *flat[size_t(n)] / 8 + 256, n % 2 ? 100000 : 10});
    const Analysis disagree = analyse(flat, split_refs);
    EXPECT_EQ(disagree.why.basis, Basis::references_disagree);
    EXPECT_EQ(disagree.why.even + disagree.why.uneven, int(split_refs.size()));
    EXPECT_GT(std::min(disagree.why.even, disagree.why.uneven), 20);

    // Two crafted pairs only: not enough to tell progressive from combed.
    const Analysis few = analyse(flat, {{10, 100, 90000}, {20, 100, 90000}});
    EXPECT_EQ(few.why.basis, Basis::too_few_references);
    EXPECT_EQ(few.why.even, 2);

    // A cadence in the values that most crafted pairs contradict is not kept.
    const Values pd = values_of(pulldown(2, 59), SMALL);
    std::vector<Reference> contrary;
    for (int n : reference_frames(pd)) {
        const int v = *pd[size_t(n)];
        contrary.push_back((n + 3) % 5 < 3 ? Reference{n, v / 8, 100000} : Reference{n, v, v / 2});
    }
    const Analysis contradicted = analyse(pd, contrary);
    EXPECT_EQ(contradicted.why.basis, Basis::cadence_contradicted);
    EXPECT_EQ(contradicted.verdict.kind, VerdictKind::undecided);
    EXPECT_GT(2 * contradicted.why.against, contradicted.why.even + contradicted.why.uneven);
}

// ---- invariants over generated clips ------------------------------------------------

// A clip of runs of every kind, cadence and phase, at levels from 0 up, with
// cuts, outliers and failures, and crafted pairs for the frames asked that
// say what each frame is (or none, as from a pipe).
struct Generated {
    Values fine;
    std::vector<Reference> references;
    std::vector<bool> truth;  // frame n pairs unevenly
    bool measured = true;
};

Generated generate(std::uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    Generated g;
    g.fine.push_back(std::nullopt);
    g.truth.push_back(false);
    const int scale = pick(0, 6);                      // levels from 0 up, a decade a step
    const int even_top = scale == 0 ? pick(0, 3) : pick(1, 9) * int(std::pow(10, scale - 1));
    const double part = 1.25 + pick(0, 19) / 4.0;      // how far the uneven pairs stand above
    // A moving part shows however still the rest: the uneven pairs' level.
    const int uneven_min = std::max(int(even_top * part), 64 * pick(1, 4));
    const int runs = pick(1, 4);
    for (int r = 0; r < runs; ++r) {
        const int kind = pick(0, 3), phase = pick(0, 4), length = pick(20, 120);
        for (int i = 0; i < length; ++i) {
            const size_t n = g.fine.size();
            const bool uneven = kind == 0   ? false
                                : kind == 1 ? true
                                            : int((n + 5 - size_t(phase)) % 5) < (kind == 2 ? 3 : 2);
            int v = uneven ? uneven_min + pick(0, std::max(1, even_top)) : pick(0, even_top);
            const int event = pick(0, 99);
            if (event < 2) v = pick(0, 1);                   // a cut
            else if (event < 4) v = 3 * even_top;            // an outlier
            g.fine.push_back(event == 4 ? std::nullopt : std::optional<int>(v));
            g.truth.push_back(uneven);
        }
    }
    g.measured = pick(0, 4) != 0;
    if (g.measured)
        for (int n : reference_frames(g.fine)) {
            if (!g.fine[size_t(n)]) continue;
            const int v = *g.fine[size_t(n)];
            g.references.push_back(g.truth[size_t(n)] ? Reference{n, v, v / 3}
                                                      : Reference{n, v, std::max(5 * v, uneven_min) + 64});
        }
    return g;
}

// Errors of a scan at gain and threshold against the labels.
std::pair<int, int> errors_of(const Values &fine, const std::vector<std::optional<bool>> &labels, int gain,
                              int threshold) {
    int wrong = 0, missed = 0;
    for (size_t n = 0; n < fine.size(); ++n) {
        if (!fine[n] || !labels[n]) continue;
        const bool over = value_at_gain(*fine[n], gain) > threshold;
        wrong += over && !*labels[n];
        missed += !over && *labels[n];
    }
    return {wrong, missed};
}

TEST(Analysis, NeverContradictsItselfOnGeneratedClips) {
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(seed);
        const Generated g = generate(seed);
        const Analysis a = analyse(g.fine, g.references);
        const int frames = int(g.fine.size());
        if (a.verdict.kind == VerdictKind::undecided) {
            EXPECT_TRUE(a.verdict.sections.empty());
            EXPECT_FALSE(a.suggested.found);
            EXPECT_NE(a.why.basis, Basis::decided);
            continue;
        }
        // The sections cover the clip, one after another.
        ASSERT_FALSE(a.verdict.sections.empty());
        EXPECT_EQ(a.verdict.sections.front().first, 0);
        EXPECT_EQ(a.verdict.sections.back().last, frames - 1);
        for (size_t i = 1; i < a.verdict.sections.size(); ++i)
            EXPECT_EQ(a.verdict.sections[i].first, a.verdict.sections[i - 1].last + 1);
        EXPECT_EQ(a.verdict.kind, kind_of(a.verdict.sections));
        // Every frame with a value is labelled: as its section marks it,
        // except the frames listed as unlike it and those that do not move.
        std::vector<int> unlike;
        for (const Section &s : a.verdict.sections)
            for (int n = s.first; n <= s.last; ++n) {
                ASSERT_EQ(a.uneven[size_t(n)].has_value(), g.fine[size_t(n)].has_value()) << n;
                if (a.uneven[size_t(n)] && *a.uneven[size_t(n)] != marks_uneven(s, n)) unlike.push_back(n);
            }
        std::vector<int> listed = a.unlike;
        listed.insert(listed.end(), a.still.begin(), a.still.end());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(unlike, listed);
        for (int n : a.still) EXPECT_FALSE(*a.uneven[size_t(n)]);
        // The labels' groups.
        const bool any_even = std::count(a.uneven.begin(), a.uneven.end(), std::optional<bool>(false)) > 0;
        const bool any_uneven = std::count(a.uneven.begin(), a.uneven.end(), std::optional<bool>(true)) > 0;
        EXPECT_EQ(a.groups, any_even && any_uneven ? Groups::split : any_uneven ? Groups::uneven : Groups::even);
        // Most crafted pairs agree with the labels.
        EXPECT_LE(2 * a.why.against, a.why.even + a.why.uneven);
        if (!a.suggested.found) continue;
        // The scan at the suggested sliders stops at the frames labelled
        // uneven, but for the wrong stops and misses the summary counts...
        const Suggestion &s = a.suggested;
        EXPECT_GE(s.threshold, 0);
        EXPECT_LE(s.threshold, SLIDER_MAX);
        EXPECT_EQ(errors_of(g.fine, a.uneven, s.gain, s.threshold), std::make_pair(s.wrong_stops, s.missed));
        // ... and no other setting of the sliders does better.
        for (int gain = 0; gain <= FINE_GAIN; ++gain)
            for (int t = 0; t <= SLIDER_MAX; ++t) {
                const auto [wrong, missed] = errors_of(g.fine, a.uneven, gain, t);
                ASSERT_GE(wrong + missed, s.wrong_stops + s.missed) << "gain " << gain << " threshold " << t;
            }
        // The groups it reports lie on their sides of it when they part.
        if (s.wrong_stops == 0 && s.missed == 0) {
            if (s.has_low) EXPECT_LE(s.low.max, s.threshold);
            if (s.has_high) EXPECT_LT(s.threshold, s.high.min);
        }
    }
}

// On generated clips whose groups part and whose crafted pairs are told, a
// verdict is right or not given: no section of the wrong kind, and the labels
// the truth but near a change of kind and at cuts and outliers.
TEST(Analysis, NoConfidentWrongVerdictOnGeneratedClips) {
    int decided = 0;
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(seed);
        const Generated g = generate(seed);
        const Analysis a = analyse(g.fine, g.references);
        if (a.verdict.kind == VerdictKind::undecided) continue;
        ++decided;
        int wrong = 0, scored = 0;
        for (size_t n = 1; n < g.fine.size(); ++n) {
            if (!a.uneven[n]) continue;
            ++scored;
            wrong += *a.uneven[n] != g.truth[n];
        }
        // Cuts and outliers are two in a hundred each, and every change of
        // kind may blur a few frames.
        EXPECT_LE(wrong, scored / 20 + 4 * int(a.verdict.sections.size())) << wrong << " of " << scored;
    }
    EXPECT_GT(decided, 300);
}

// Given back to the sliders, the suggestion stops at exactly the uneven
// pairs, at the smallest gain that separates them cleanly within the slider.
TEST(Analysis, SuggestedSlidersStopExactlyAtTheUnevenPairs) {
    struct Case {
        const char *name;
        std::string pattern;
        Levels levels;
        int gain;
        bool thin = false;
    };
    const Case cases[] = {
        // Gain 1 where gain 0 would part them as well: a slider once moved cannot go back to 0.
        {"320x240", pulldown(2, 59), SMALL, 1},
        {"1080p", pulldown(2, 59), BIG, 1},
        {"slow pan", pulldown(2, 59), SLOW, 1},
        {"a very slow pan", pulldown(2, 59), {0, 300, 900, 2000}, 5},
        // Scene cuts (0 or 1 where an uneven pair would be) pair evenly.
        {"long, with cuts and outliers", with(with(pulldown(2, 20000), {5, 6, 1000, 19996}, 'O'), {3, 503, 10004}, 'c'),
         SMALL, 1},
        // The even pairs reach 292 at gain 1, past the threshold slider: gain 0 only.
        {"large frames at a fast pan", pulldown(2, 59), {0, 600000, 2400000, 9000000}, 0},
        {"two combed frames in a long progressive clip", repeat("e", 1500) + "uu" + repeat("e", 1500), BIG, 1},
        // Three steps apart first at gain 2 (25 and 29), one at gain 0 (6 and 7).
        {"a thin gap", telecined(1199), THIN, 2, true},
        // Never three steps apart within the slider (233 and 235 at gain 5,
        // past it at gain 6): one first at gain 4 (116 and 117).
        {"a very thin gap", pulldown(2, 1199), {20000, 29950, 30150, 40000}, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Values fine = values_of(c.pattern, c.levels);
        const Analysis a = analyse(fine, told_by(c.pattern, fine, c.levels.high_min));
        ASSERT_TRUE(a.suggested.found) << int(a.why.basis) << " " << testing::PrintToString(a.verdict.sections);
        EXPECT_EQ(a.suggested.thin, c.thin) << testing::PrintToString(a.verdict.sections);
        EXPECT_EQ(a.suggested.gain, c.gain);
        EXPECT_EQ(a.suggested.wrong_stops, 0);
        EXPECT_EQ(a.suggested.missed, 0) << testing::PrintToString(a.verdict.sections);
        std::vector<int> uneven;
        for (size_t i = 0; i < c.pattern.size(); ++i)
            if (c.pattern[i] == 'u' || c.pattern[i] == 'U') uneven.push_back(int(i) + 1);
        EXPECT_EQ(frames_over(values_at_gain(fine, a.suggested.gain), a.suggested.threshold), uneven);
        EXPECT_LE(a.suggested.low.max, a.suggested.threshold);
        EXPECT_LT(a.suggested.threshold, a.suggested.high.min);
    }
}

// Groups that overlap: the suggestion is the setting with the fewest errors
// against the labels, and it says how many stops it expects to be wrong.
TEST(Analysis, OverlappingGroupsCountTheWrongStops) {
    // Pulldown whose even pairs sometimes score above the lowest uneven ones.
    std::string pattern = pulldown(2, 200);
    for (size_t i = 0; i < pattern.size(); i += 25) pattern[i] = 'b';  // 8 even pairs 6.5 times the rest
    const Levels levels{100, 1000, 5000, 9000};
    const Values fine = values_of(pattern, levels);
    const Analysis a = analyse(fine, told_by(pattern, fine, levels.high_min));
    ASSERT_EQ(a.verdict.kind, VerdictKind::pulldown);
    ASSERT_TRUE(a.suggested.found);
    EXPECT_EQ(a.suggested.wrong_stops, 8);
    EXPECT_EQ(a.suggested.missed, 0);
    EXPECT_EQ(errors_of(fine, a.uneven, a.suggested.gain, a.suggested.threshold), std::make_pair(8, 0));
}

// One group: a combed clip's suggestion stops at every frame, a progressive
// clip's at none, with the crafted pairs standing for the other group.
TEST(Analysis, OneGroupTakesTheOtherFromTheCraftedPairs) {
    const Values interlaced = values_of(repeat("u", 59), SMALL);
    const Analysis combed = analyse(interlaced, crafted(interlaced, 3000));
    ASSERT_TRUE(combed.suggested.found);
    EXPECT_EQ(frames_over(values_at_gain(interlaced, combed.suggested.gain), combed.suggested.threshold).size(), 59u);
    EXPECT_EQ(combed.low, (ValueRange{3000, 3000}));
    EXPECT_EQ(combed.suggested.missed, 0);

    const Values progressive = values_of(repeat("e", 59), SMALL);
    const Analysis clean = analyse(progressive, crafted(progressive, 90000));
    ASSERT_TRUE(clean.suggested.found);
    EXPECT_TRUE(frames_over(values_at_gain(progressive, clean.suggested.gain), clean.suggested.threshold).empty());
    EXPECT_EQ(clean.high, (ValueRange{90000, 90000}));
    // The threshold lies between the clip's top and the crafted pairs' level.
    EXPECT_GE(clean.suggested.threshold, clean.suggested.low.max);
    EXPECT_LT(clean.suggested.threshold, clean.suggested.high.min);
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


// A burst of combed frames in a progressive clip whose crafted pairs say so:
// three stay inside the section as frames unlike it, labelled uneven; ten in
// a row are a section of their own.
TEST(Analysis, ShortRunsStayInsideTheirSection) {
    std::string pattern = repeat("e", 99);
    for (int n : {30, 31, 32, 60}) pattern[size_t(n - 1)] = 'u';
    Values fine = values_of(pattern, SMALL);
    Analysis a = analyse(fine, told_by(pattern, fine, SMALL.high_min));
    EXPECT_EQ(a.verdict.sections, (std::vector<Section>{progressive(0, 99)}));
    EXPECT_EQ(a.unlike, (std::vector<int>{30, 31, 32, 60}));
    EXPECT_EQ(frames_over(values_at_gain(fine, a.suggested.gain), a.suggested.threshold), a.unlike);
    for (int n : {30, 31, 32, 60}) pattern[size_t(n - 1)] = 'e';
    for (int n = 40; n < 50; ++n) pattern[size_t(n - 1)] = 'u';
    fine = values_of(pattern, SMALL);
    a = analyse(fine, told_by(pattern, fine, SMALL.high_min));
    EXPECT_EQ(a.verdict.sections, (std::vector<Section>{progressive(0, 39), combed(40, 49), progressive(50, 99)}));
    EXPECT_EQ(a.verdict.kind, VerdictKind::mixed);
    EXPECT_EQ(kind_of({}), VerdictKind::undecided);
}

// The combed frames themselves, as the sections and the labels give them: a
// pair's value compares a frame with its predecessor, so a combed frame and
// the clean frame after it both pair unevenly, and the first combed frame
// after a cut pairs with a frame of another scene (a value near 0).
std::vector<int> frames_from(int first, int last, const std::vector<int> &offsets = {0}, int phase = 0) {
    std::vector<int> frames;
    for (int n = first; n <= last; ++n)
        for (int o : offsets)
            if ((n - phase + 5) % 5 == o) frames.push_back(n);
    return frames;
}

std::vector<int> joined(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Analysis, CombedFramesAreTheFramesWhoseOwnFieldsDiffer) {
    std::string still_pulldown = pulldown(2, 59);
    for (int n = 20; n <= 34; ++n) still_pulldown[size_t(n - 1)] = 's';  // the picture stops for 15 frames
    std::string bad_frames = repeat("e", 149);
    for (int n : {50, 51, 52, 120, 121}) bad_frames[size_t(n - 1)] = 'u';  // frames 50, 51 and 120 combed
    const struct Case {
        const char *name;
        std::string pattern;
        Levels levels;
        std::vector<int> combed;
        // Frames whose own pair scores a little under half their crafted one.
        std::vector<int> unclear = {};
    } cases[] = {
        // AA AB BC CC DD from frame 0 of phase 3: the first two of the three over.
        {"3:2 pulldown, phase 2", pulldown(2, 59), SMALL, frames_from(0, 59, {0, 1}, 2)},
        {"3:2 pulldown, phase 0, 1080p", pulldown(0, 99), BIG, frames_from(0, 99, {0, 1}, 0)},
        {"3:2 pulldown whose picture stops", still_pulldown, SMALL,
         joined(frames_from(0, 21, {0, 1}, 2), frames_from(35, 59, {0, 1}, 2))},
        {"2:3:3:2 pulldown, phase 1", pulldown(1, 99, 1, 2), SMALL, frames_from(0, 99, {0}, 1)},
        {"progressive with three bad frames", bad_frames, SMALL, {50, 51, 120}},
        // The first combed frame after a progressive one: both of its weaves
        // with its predecessor span two moments, so its own pair scores about
        // half its crafted one; its value stands far above the section's.
        {"progressive with bad frames, the first pair unclear", bad_frames, SMALL, {50, 51, 120}, {50, 120}},
        {"progressive", repeat("e", 59), SMALL, {}},
        {"interlaced, frame 0 too", repeat("u", 59), SMALL, frames_from(0, 59, {0, 1, 2, 3, 4})},
        // The first combed frame after a cut, 40, pairs with a progressive frame of another scene.
        {"a cut into interlaced", repeat("e", 39) + "c" + repeat("u", 40), BIG, frames_from(40, 80, {0, 1, 2, 3, 4})},
        // The last combed frame, 41, before a cut to progressive is combed, the first after it not.
        {"a burst of interlaced between cuts", repeat("e", 29) + "c" + repeat("u", 11) + "c" + repeat("e", 40), BIG,
         frames_from(30, 41, {0, 1, 2, 3, 4})},
        // A cut within interlaced material at frame 30, its pair told even: both sides combed.
        {"a cut in interlaced", repeat("u", 29) + "O" + repeat("u", 30), SMALL, frames_from(0, 60, {0, 1, 2, 3, 4})},
        // A new cadence from a cut at frame 60, whose first frame is AB.
        {"two cadences spliced with a cut", pulldown(2, 59) + "c" + pulldown(0, 59, 61), SMALL,
         joined(frames_from(0, 59, {0, 1}, 2), frames_from(60, 119, {0, 1}, 0))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Values fine = values_of(c.pattern, c.levels);
        std::vector<Reference> refs = told_by(c.pattern, fine, c.levels.high_min);
        // A still's crafted pairs score as little as its own.
        for (Reference &r : refs) {
            if (c.pattern[size_t(r.frame - 1)] == 's') r.crafted = r.pair;
            if (std::find(c.unclear.begin(), c.unclear.end(), r.frame) != c.unclear.end()) r.crafted = r.pair * 9 / 4;
        }
        const Analysis a = analyse(fine, refs);
        EXPECT_EQ(frames_labelled(a.combed), c.combed) << testing::PrintToString(a.verdict.sections);
    }
    // No verdict, no combed frames to name: none, not false.
    const Analysis undecided = analyse(values_of(repeat("e", 59), SMALL), {});
    ASSERT_EQ(undecided.verdict.kind, VerdictKind::undecided);
    EXPECT_TRUE(std::none_of(undecided.combed.begin(), undecided.combed.end(),
                             [](const std::optional<bool> &c) { return c.has_value(); }));
}

// A compressed clip's still passages: their values are near 0, as in any
// material, but their crafted pairs are not: the frame woven with its
// predecessor's field joins two codings of one picture, most where a new group
// of pictures starts. Such a passage tells nothing of how the clip is made, and
// stays in the section around it, before, between or after the motion.
TEST(Analysis, StillPassagesOfCompressedClipsStayInTheirSection) {
    const std::string still = repeat("s", 60);
    const struct Case {
        const char *name;
        std::string pattern;
        VerdictKind kind;
        std::vector<Section> sections;
    } cases[] = {
        {"3:2 still, moving, still", still + pulldown(1, 150, 61) + still, VerdictKind::pulldown,
         {pulldown32(0, 270, 1)}},
        {"3:2 moving, still, moving", pulldown(2, 100) + still + pulldown(2, 100, 161), VerdictKind::pulldown,
         {pulldown32(0, 260, 2)}},
        {"interlaced moving, still, moving", repeat("u", 100) + still + repeat("u", 100), VerdictKind::combed,
         {combed(0, 260)}},
        {"progressive moving, still, moving", repeat("e", 100) + still + repeat("e", 100), VerdictKind::progressive,
         {progressive(0, 260)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Values fine = values_of(c.pattern, SMALL);
        std::vector<Reference> refs = told_by(c.pattern, fine, SMALL.high_min);
        std::mt19937 random(7);
        for (size_t n = 1; n < fine.size(); ++n)
            if (c.pattern[n - 1] == 's') fine[n] = std::uniform_int_distribution<int>(0, 60)(random);
        for (Reference &r : refs)
            if (c.pattern[size_t(r.frame - 1)] == 's') {
                r.pair = *fine[size_t(r.frame)];
                r.crafted = r.frame % 15 == 0 ? 3000 : 20 * r.pair + 40;
            }
        // Every frame of each still a crafted pair, as where a user's clip stands still the longest.
        for (size_t n = 1; n < fine.size(); ++n)
            if (c.pattern[n - 1] == 's' && std::none_of(refs.begin(), refs.end(), [&](const Reference &r) {
                    return size_t(r.frame) == n;
                }))
                refs.push_back({int(n), *fine[n], int(n) % 15 == 0 ? 3000 : 20 * *fine[n] + 40});
        std::sort(refs.begin(), refs.end(), [](const Reference &a, const Reference &b) { return a.frame < b.frame; });
        const Analysis a = analyse(fine, refs);
        EXPECT_EQ(a.verdict.kind, c.kind) << testing::PrintToString(a.verdict.sections);
        EXPECT_TRUE(alike(a.verdict.sections, c.sections)) << testing::PrintToString(a.verdict.sections);
        // Inside a still, no frame is combed (its first and last frames
        // border on motion: each reads like the frame after a cut).
        for (size_t n = 2; n + 1 < fine.size(); ++n)
            if (c.pattern.substr(n - 2, 3) == "sss") EXPECT_NE(a.combed[n], true) << n;
    }
}

// The frames picked for crafted pairs as the values come: frame n's pick
// depends on the values up to n only, so a clip read once picks what the
// same frames of a longer clip pick; runs of five consecutive frames (every
// phase of a cadence) from frame 1, ever further apart but at most 200
// frames; the frames of the highest and lowest values that move, as they
// are in the whole clip; never frame 0 nor a frame without a value.
TEST(Analysis, ReferenceFramesPickedAsTheValuesCome) {
    std::mt19937 random(777);
    Values varied{std::nullopt};
    for (int n = 1; n < 3000; ++n)
        varied.push_back(n % 97 == 0 ? std::nullopt : std::optional<int>(std::uniform_int_distribution<int>(0, 1 << 20)(random)));
    Values flat(3000, 10);  // nothing moves: the runs alone
    flat[0].reset();
    for (const Values *clip : {&varied, &flat}) {
        const std::vector<int> whole = reference_frames(*clip);
        ASSERT_FALSE(whole.empty());
        EXPECT_GE(whole.front(), 1);
        for (int n : whole) EXPECT_TRUE((*clip)[size_t(n)]) << n;
        for (size_t length : {2u, 26u, 81u, 300u, 1234u}) {
            SCOPED_TRACE(length);
            std::vector<int> head;
            std::copy_if(whole.begin(), whole.end(), std::back_inserter(head), [&](int n) { return size_t(n) < length; });
            EXPECT_EQ(reference_frames(Values(clip->begin(), clip->begin() + std::ptrdiff_t(length))), head);
        }
    }

    // The runs: every frame up to 25, then runs of five with gaps that grow
    // to at most 200 frames.
    const std::vector<int> runs = reference_frames(flat);
    for (int n = 1; n <= 25; ++n) EXPECT_TRUE(std::binary_search(runs.begin(), runs.end(), n)) << n;
    for (size_t i = 0; i < runs.size(); i += 5) {
        ASSERT_LE(i + 5, runs.size());
        EXPECT_EQ(runs[i + 4], runs[i] + 4) << runs[i];  // five consecutive frames
        if (i > 0) EXPECT_LE(runs[i] - runs[i - 5], 200) << runs[i];
        if (i > 5) EXPECT_GE(runs[i] - runs[i - 5], runs[i - 5] - runs[i - 10]) << runs[i];
    }
    EXPECT_GE(runs.back(), 3000 - 205);

    // The eight highest and lowest values that move, of the whole clip.
    std::vector<std::pair<int, int>> ranked;
    for (size_t n = 1; n < varied.size(); ++n)
        if (varied[n] && *varied[n] >= INFORMATIVE) ranked.emplace_back(*varied[n], int(n));
    std::sort(ranked.begin(), ranked.end());
    const std::vector<int> picked = reference_frames(varied);
    for (size_t i = 0; i < size_t(REFERENCE_EXTREMES); ++i)
        for (int n : {ranked[i].second, ranked[ranked.size() - 1 - i].second})
            EXPECT_TRUE(std::binary_search(picked.begin(), picked.end(), n)) << n;
    EXPECT_LT(picked.size(), runs.size() + 300);  // the extremes so far thin out as the clip goes on
    EXPECT_TRUE(reference_frames(Values{std::nullopt}).empty());
}

// Crafted pairs whose weave of frame n's fields in top-first order scores
// low_first, the other high_first (top-first clips; swapped for bottom-first).
std::vector<Reference> ordered(const std::string &pattern, const Values &fine, bool top_first) {
    std::vector<Reference> refs;
    for (int n : reference_frames(fine)) {
        const int v = *fine[size_t(n)];
        const bool uneven = pattern[size_t(n - 1)] == 'u';
        // An uneven frame: the weave in order scores like its predecessor; the other, far apart.
        const int in_order = uneven ? v / 8 : 2 * v, other = uneven ? v / 2 : 2 * v;
        Reference r{n, uneven ? v : v / 8, std::min(in_order, other), in_order, other};
        if (!top_first) std::swap(r.top_first, r.bottom_first);
        refs.push_back(r);
    }
    return refs;
}

// The field order of combed and pulldown sections from the crafted pairs,
// either order, and the repeated fields as idet counts them: in 3:2, one top
// and one bottom of every five frames; none where the crafted pairs do not tell.
TEST(Analysis, FieldOrderAndRepeatedFields) {
    struct Case {
        const char *name;
        std::string pattern;
        bool top_first;
        Kind kind;
        FieldOrder order;
        RepeatedFields repeated;
    };
    const Case cases[] = {
        {"interlaced, top first", repeat("u", 99), true, Kind::combed, FieldOrder::top_first, {99, 0, 0}},
        {"interlaced, bottom first", repeat("u", 99), false, Kind::combed, FieldOrder::bottom_first, {99, 0, 0}},
        {"3:2, top first", pulldown(2, 100), true, Kind::pulldown, FieldOrder::top_first, {60, 20, 20}},
        {"3:2, bottom first", pulldown(2, 100), false, Kind::pulldown, FieldOrder::bottom_first, {60, 20, 20}},
        {"2:3:3:2, top first", pulldown(3, 100, 1, 2), true, Kind::pulldown, FieldOrder::top_first, {60, 20, 20}},
        {"progressive", repeat("e", 99), true, Kind::progressive, FieldOrder::unknown, {99, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Values fine = values_of(c.pattern, BIG);
        const Analysis a = analyse(fine, ordered(c.pattern, fine, c.top_first));
        ASSERT_EQ(a.verdict.sections.size(), 1u);
        EXPECT_EQ(a.verdict.sections[0].kind, c.kind);
        EXPECT_EQ(a.verdict.sections[0].order, c.order);
        EXPECT_EQ(a.repeated, c.repeated);
    }
    // Weaves that score alike tell no order, and no repeated field is counted.
    const std::string p = pulldown(2, 100);
    const Values fine = values_of(p, BIG);
    std::vector<Reference> alike = ordered(p, fine, true);
    for (Reference &r : alike) r.top_first = r.bottom_first;
    const Analysis a = analyse(fine, alike);
    ASSERT_EQ(a.verdict.sections.size(), 1u);
    EXPECT_EQ(a.verdict.sections[0].order, FieldOrder::unknown);
    EXPECT_EQ(a.repeated, (RepeatedFields{100, 0, 0}));
}

}  // namespace
