#include "host/answers/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr int SLIDER_MAX = 256;  // the threshold slider's top
// Below this gain-12 value (4 at gain 8) a frame barely differs from its
// predecessor: it tells nothing about how the fields pair.
constexpr int INFORMATIVE = 64;
// A crafted pair's value against the frame's own: how far an even pair's
// value (near 0 against an uneven pair's) is from the clip's value.
constexpr double UNEVEN_RATIO = 0.5, EVEN_RATIO = 0.2;
// The narrowest gap between two groups, in octaves (a factor of 1.5).
const double MIN_GAP = std::log2(1.5);
// Without a reference, a split must span this factor to be trusted.
constexpr std::int64_t UNREFERENCED_FACTOR = 4;

// floor(sqrt(v)) for v >= 0, exact.
std::int64_t isqrt(std::int64_t v) {
    std::int64_t r = std::int64_t(std::sqrt(double(v)));
    while (r > 0 && r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

// A threshold between two groups: about their geometric mean, with every
// low value at or below it and every high value above.
int threshold_between(int low_max, int high_min, int cap) {
    const std::int64_t t = isqrt((std::int64_t(low_max) + 1) * high_min);
    return int(std::clamp<std::int64_t>(t, low_max, std::min(high_min - 1, cap)));
}

struct Split {
    bool found = false;
    ValueRange low, high;
    double score = 0;
};

// The gaps between consecutive values, on a logarithmic scale, best first:
// those where the higher group starts at least 1.5 times as high as the lower
// ends, or with thin, the narrower ones (a group may start only a little
// above the other, as where the even pairs' motion varies over a long clip).
// Values count from a floor of 1/64 of the 90th percentile (at least 16), so
// that scene cuts, stills and near-stills (0 or close) do not open a gap of
// their own below the clip's real levels. A gap that leaves only a few frames
// on one side counts for less, so that outliers do not outweigh a gap between
// two real groups; with no other gap, even a group of one frame is a group.
std::vector<Split> candidate_splits(const Values &fine, bool thin = false) {
    std::vector<int> sorted;
    for (const std::optional<int> &v : fine)
        if (v) sorted.push_back(*v);
    std::sort(sorted.begin(), sorted.end());
    std::vector<Split> splits;
    const size_t n = sorted.size();
    if (n < 2) return splits;
    const double floor = std::max(16.0, sorted[n * 9 / 10] / 64.0);
    for (size_t i = 0; i + 1 < n; ++i) {
        if (sorted[i] == sorted[i + 1]) continue;
        const double gap = std::log2(sorted[i + 1] + floor) - std::log2(sorted[i] + floor);
        if ((gap < MIN_GAP) != thin) continue;
        const double smaller = double(std::min(i + 1, n - i - 1));
        const double score = gap * std::min(1.0, smaller / (0.02 * double(n) + 1));
        splits.push_back({true, {sorted.front(), sorted[i]}, {sorted[i + 1], sorted.back()}, score});
    }
    std::stable_sort(splits.begin(), splits.end(),
                     [](const Split &x, const Split &y) { return x.score > y.score; });
    return splits;
}

// The gaps of each kind whose two sides get a crafted pair.
constexpr size_t ASKED_GAPS = 3;

// What the crafted pairs of a frame say of it: its pair scores like an
// uneven pair, like an even one, or neither (the two are too alike).
struct Told {
    int frame, value;
    double ratio;
    int crafted;
    bool uneven, even;
};

// The smallest gain at which the two groups part cleanly on the sliders: the
// uneven pairs at least 1.5 times the even ones and three steps up. With
// thin allowed (two groups the values themselves show), when no gain does,
// the smallest at which they are three steps apart, else one: a thin margin,
// but a threshold that still separates them exactly.
Suggestion suggest(const ValueRange &low, const ValueRange &high, bool thin_allowed) {
    Suggestion s;
    if (low.max >= high.min) return s;
    for (int pass = 0; pass < (thin_allowed ? 3 : 1); ++pass)
        for (int gain = 0; gain <= FINE_GAIN; ++gain) {
            const int lo = value_at_gain(low.max, gain), hi = value_at_gain(high.min, gain);
            if (lo > SLIDER_MAX) break;  // higher gains only push it further
            const bool clean = hi >= lo + 3 && 2 * std::int64_t(hi) >= 3 * (std::int64_t(lo) + 1);
            if (pass == 0 ? !clean : hi < lo + (pass == 1 ? 3 : 1)) continue;
            s.found = true;
            s.thin = pass > 0;
            s.gain = gain;
            s.threshold = threshold_between(lo, hi, SLIDER_MAX);
            s.low = {value_at_gain(low.min, gain), lo};
            s.high = {hi, value_at_gain(high.max, gain)};
            return s;
        }
    return s;
}

ValueRange range_of(const std::vector<int> &values) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return {*lo, *hi};
}

}  // namespace

int value_at_gain(int fine, int gain) {
    return fine >> (FINE_GAIN - std::clamp(gain, 0, FINE_GAIN));
}

Values values_at_gain(const Values &fine, int gain) {
    Values out;
    out.reserve(fine.size());
    for (const std::optional<int> &v : fine)
        out.push_back(v ? std::optional<int>(value_at_gain(*v, gain)) : std::nullopt);
    return out;
}

std::vector<int> frames_over(const Values &values, int threshold) {
    std::vector<int> frames;
    for (size_t n = 0; n < values.size(); ++n)
        if (values[n] && *values[n] > threshold) frames.push_back(int(n));
    return frames;
}

std::vector<FrameRange> ranges_of(const std::vector<int> &frames) {
    std::vector<FrameRange> ranges;
    for (int n : frames)
        if (!ranges.empty() && ranges.back().last + 1 == n) ranges.back().last = n;
        else ranges.push_back({n, n});
    return ranges;
}

namespace {

// The terms of ranges [first, last) as a sum of two halves, each in
// parentheses when it is a sum itself: ffmpeg's parser (5.1) refuses a flat
// chain of more than 100 terms, and nests only log2 of them here.
void append_sum(std::string &expr, const std::vector<FrameRange> &ranges, size_t first, size_t last) {
    if (last - first == 1) {
        const FrameRange &r = ranges[first];
        expr += r.first == r.last ? "eq(n," + std::to_string(r.first) + ")"
                                  : "between(n," + std::to_string(r.first) + "," + std::to_string(r.last) + ")";
        return;
    }
    const size_t middle = first + (last - first) / 2;
    for (const auto &[from, to] : {std::pair{first, middle}, std::pair{middle, last}}) {
        if (from != first) expr += '+';
        if (to - from > 1) expr += '(';
        append_sum(expr, ranges, from, to);
        if (to - from > 1) expr += ')';
    }
}

}  // namespace

std::string select_expression(const std::vector<FrameRange> &ranges) {
    if (ranges.empty()) return "'0'";
    std::string expr = "'";
    append_sum(expr, ranges, 0, ranges.size());
    return expr + "'";
}

std::vector<int> reference_frames(const Values &fine, int count) {
    // Frames at evenly spaced ranks of value, so that every level is asked,
    // and the frames on both sides of the widest gaps, wide and thin, where
    // it matters most.
    std::vector<std::pair<int, int>> ranked;  // value, frame
    for (size_t n = 1; n < fine.size(); ++n)
        if (fine[n]) ranked.emplace_back(*fine[n], int(n));
    std::sort(ranked.begin(), ranked.end());
    std::vector<int> picked;
    if (count <= 0 || ranked.empty()) return picked;
    for (int k = 0; k < count; ++k)
        picked.push_back(ranked[(2 * size_t(k) + 1) * ranked.size() / (2 * size_t(count))].second);
    for (bool thin : {false, true}) {
        const std::vector<Split> splits = candidate_splits(fine, thin);
        for (size_t i = 0; i < splits.size() && i < ASKED_GAPS; ++i) {  // one frame on each side
            const auto below = std::lower_bound(ranked.begin(), ranked.end(), std::pair{splits[i].low.max, 0});
            const auto above = std::lower_bound(ranked.begin(), ranked.end(), std::pair{splits[i].high.min, 0});
            if (below != ranked.end()) picked.push_back(below->second);
            if (above != ranked.end()) picked.push_back(above->second);
        }
    }
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    return picked;
}

std::vector<Section> sections_of(const std::vector<std::optional<bool>> &over) {
    // States: 0 progressive, 1 combed, 2 + p pulldown of phase p.
    constexpr int STATES = 7;
    auto expected = [](int state, size_t n) {
        if (state < 2) return state == 1;
        return (n + 5 - size_t(state - 2)) % 5 < 3;
    };
    const size_t frames = over.size();
    std::vector<Section> sections;
    if (frames == 0) return sections;
    std::vector<std::int64_t> cost(STATES, 0), next(STATES);
    std::vector<unsigned char> from(frames * STATES);
    for (size_t n = 0; n < frames; ++n) {
        int cheapest = 0;
        for (int s = 1; s < STATES; ++s)
            if (cost[s] < cost[cheapest]) cheapest = s;
        for (int s = 0; s < STATES; ++s) {
            // Staying wins ties: a section goes on until a change pays.
            int prev = s;
            if (n > 0 && cost[cheapest] + SECTION_CHANGE_COST < cost[s]) prev = cheapest;
            from[n * STATES + s] = static_cast<unsigned char>(prev);
            next[s] = cost[prev] + (n > 0 && prev != s ? SECTION_CHANGE_COST : 0) +
                      (over[n] && *over[n] != expected(s, n) ? 1 : 0);
        }
        cost.swap(next);
    }
    int state = 0;
    for (int s = 1; s < STATES; ++s)
        if (cost[s] < cost[state]) state = s;
    std::vector<int> path(frames);
    for (size_t n = frames; n-- > 0;) {
        path[n] = state;
        state = from[n * STATES + state];
    }
    static const char *const KINDS[] = {"progressive", "combed", "pulldown"};
    for (size_t n = 0; n < frames; ++n) {
        if (!sections.empty() && path[n] == path[n - 1]) {
            sections.back().last = int(n);
            continue;
        }
        const int s = path[n];
        sections.push_back({int(n), int(n), KINDS[std::min(s, 2)], s >= 2 ? s - 2 : -1});
    }
    return sections;
}

std::string kind_of(const std::vector<Section> &sections) {
    if (sections.empty()) return "undecided";
    for (const Section &s : sections)
        if (s.kind != sections.front().kind) return "mixed";
    return sections.front().kind;
}

Analysis analyse(const Values &fine, const std::vector<Reference> &references,
                 bool references_measured) {
    Analysis a;
    std::vector<int> present;
    for (const std::optional<int> &v : fine)
        if (v) present.push_back(*v);
    const int frames = int(fine.size());
    auto whole = [&](const char *kind) {
        a.verdict = {kind, {{0, std::max(frames - 1, 0), kind, -1}}};
    };
    if (present.empty()) {
        a.groups = "none";
        a.why = "no frame has a value";
        a.verdict.kind = "undecided";
        return a;
    }

    // Each crafted pair against the frame's own pair.
    std::vector<Told> told;
    for (const Reference &r : references) {
        if (r.frame <= 0 || r.frame >= frames || !fine[size_t(r.frame)]) continue;
        if (std::max(r.pair, r.crafted) < INFORMATIVE) continue;
        const double ratio = double(r.pair) / std::max(r.crafted, 1);
        told.push_back({r.frame, *fine[size_t(r.frame)], ratio, r.crafted, ratio >= UNEVEN_RATIO,
                        ratio <= EVEN_RATIO});
    }
    auto median_ratio = [&](auto keep) -> std::optional<double> {
        std::vector<double> ratios;
        for (const Told &t : told)
            if (keep(t)) ratios.push_back(t.ratio);
        if (ratios.empty()) return std::nullopt;
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        return ratios[ratios.size() / 2];
    };
    std::vector<int> crafted;
    for (const Told &t : told) crafted.push_back(t.crafted);

    // Of the gaps, the one the crafted pairs contradict least: uneven pairs
    // below it and even ones above; then the widest.
    const std::vector<Split> splits = candidate_splits(fine);
    Split split;
    int fewest = -1;
    for (const Split &c : splits) {
        int wrong = 0;
        for (const Told &t : told)
            wrong += (t.uneven && t.value <= c.low.max) + (t.even && t.value >= c.high.min);
        if (fewest < 0 || wrong < fewest) {
            fewest = wrong;
            split = c;
        }
    }
    // A thin gap, where no wide one exists or the crafted pairs contradict
    // the one chosen: a split when the crafted pairs confirm it, none of
    // them contradicting it and those of the frames on its two sides, the
    // closest to it, saying that the one below pairs evenly and the one above
    // unevenly.
    bool thin = false;
    if ((!split.found || fewest > 0) && references_measured && told.size() >= 4) {
        const std::vector<Split> thin_splits = candidate_splits(fine, true);
        for (size_t i = 0; i < thin_splits.size() && i < ASKED_GAPS && !thin; ++i) {
            const Split &c = thin_splits[i];
            bool even_below = false, uneven_above = false, contradicted = false;
            for (const Told &t : told) {
                even_below |= t.even && t.value == c.low.max;
                uneven_above |= t.uneven && t.value == c.high.min;
                contradicted |= (t.uneven && t.value <= c.low.max) || (t.even && t.value >= c.high.min);
            }
            if (even_below && uneven_above && !contradicted) {
                split = c;
                thin = true;
            }
        }
    }
    // No gap: the even and the uneven pairs' values may still be two groups
    // that overlap a little, as where other motion than a slow pan makes even
    // pairs score. The best cut of the values themselves (the one that leaves
    // each side least spread, as Otsu's method has it; near an overlap both
    // groups are of one scale), taken only when the crafted pairs say plainly
    // that the frames below it pair evenly and those above unevenly.
    bool overlapping = false;
    if (!split.found && references_measured && told.size() >= 4) {
        std::vector<int> sorted = present;
        std::sort(sorted.begin(), sorted.end());
        std::vector<double> x(sorted.begin(), sorted.end());
        double total = 0;
        for (double v : x) total += v;
        double below = 0, best = -1;
        size_t cut = 0;
        for (size_t i = 0; i + 1 < x.size(); ++i) {
            below += x[i];
            if (sorted[i] == sorted[i + 1]) continue;
            const double n0 = double(i + 1), n1 = double(x.size() - i - 1);
            const double m0 = below / n0, m1 = (total - below) / n1;
            const double between = n0 * n1 * (m1 - m0) * (m1 - m0);
            if (between > best) {
                best = between;
                cut = i;
            }
        }
        if (best > 0) {
            const Split c{true, {sorted.front(), sorted[cut]}, {sorted[cut + 1], sorted.back()}, 0};
            // Three in four crafted pairs on each side must say so plainly.
            int below_n = 0, below_even = 0, above_n = 0, above_uneven = 0;
            for (const Told &t : told)
                if (t.value <= c.low.max) {
                    ++below_n;
                    below_even += t.even;
                } else {
                    ++above_n;
                    above_uneven += t.uneven;
                }
            if (below_n && above_n && 4 * below_even >= 3 * below_n && 4 * above_uneven >= 3 * above_n) {
                split = c;
                overlapping = true;
            }
        }
    }
    const std::optional<double> ratio = median_ratio([](const Told &) { return true; });
    const std::optional<double> high_ratio =
        median_ratio([&](const Told &t) { return split.found && t.value >= split.high.min; });
    bool one_group = !split.found;
    if (split.found) {
        if (!references_measured || !high_ratio) {
            if (std::int64_t(split.high.min) >=
                UNREFERENCED_FACTOR * (std::int64_t(split.low.max) + 1)) {
                a.groups = "split";
                a.why = std::string("two groups of values, far apart (") +
                        (references_measured ? "no crafted pair in the higher" : "no reference measured") + ")";
            } else {
                a.groups = "undecided";
                a.why = "two groups of values, too close to trust without a reference";
            }
        } else if (thin) {
            a.groups = "split";
            a.why = "two groups of values close together; the crafted pairs on both sides of the gap say "
                    "the lower pair evenly and the higher unevenly";
        } else if (overlapping) {
            a.groups = "split";
            a.why = "two groups of values that overlap a little; the crafted pairs say the lower pair "
                    "evenly and the higher unevenly";
        } else if (*high_ratio > EVEN_RATIO) {
            a.groups = "split";
            a.why = "two groups of values; the higher scores like an uneven pair of this clip";
        } else {
            // The higher values are frames that move more, their fields pairing
            // evenly: the crafted pairs score far above them.
            one_group = true;
        }
        if (a.groups == "split") {
            a.levels = true;
            a.low = split.low;
            a.high = split.high;
        }
    }
    if (one_group) {
        const ValueRange all = range_of(present);
        if (!references_measured) {
            a.groups = "undecided";
            a.why = "all values in one group, and a clip read in one pass has no reference";
        } else if (all.max < INFORMATIVE && crafted.empty()) {
            a.groups = "even";
            a.why = "nothing moves: every value is near 0";
            whole("progressive");
            a.suggested = {};
            return a;
        } else if (std::count_if(told.begin(), told.end(), [](const Told &t) { return t.uneven; }) * 4 >=
                       std::int64_t(told.size()) &&
                   std::count_if(told.begin(), told.end(), [](const Told &t) { return t.even; }) * 4 >=
                       std::int64_t(told.size())) {
            a.groups = "undecided";
            a.why = "the crafted pairs say some frames pair evenly and others unevenly, but their values "
                    "do not part";
        } else if (told.size() < 3 && !split.found) {
            a.groups = "undecided";
            a.why = "too few frames move to measure a reference";
        } else if (*ratio >= UNEVEN_RATIO) {
            a.groups = "uneven";
            a.why = "all values in one group, scoring like uneven pairs (the crafted pairs score lower)";
            a.levels = true;
            a.low = range_of(crafted);
            a.high = all;
        } else if (*ratio <= EVEN_RATIO) {
            a.groups = "even";
            a.why = "all values in one group, scoring like even pairs (the crafted pairs score higher)";
            a.levels = true;
            a.low = all;
            a.high = range_of(crafted);
        } else {
            a.groups = "undecided";
            a.why = "all values in one group, and the crafted pairs score about the same";
        }
    }

    if (a.groups == "undecided") {
        a.levels = false;
        a.verdict.kind = "undecided";
        return a;
    }
    if (a.levels && a.low.max < a.high.min) {
        a.fine_threshold = threshold_between(a.low.max, a.high.min, a.high.min);
        a.suggested = suggest(a.low, a.high, a.groups == "split" && !overlapping);
    }
    if (a.groups == "split") {
        std::vector<std::optional<bool>> over(fine.size());
        for (size_t n = 0; n < fine.size(); ++n)
            if (fine[n]) over[n] = *fine[n] > a.fine_threshold;
        a.verdict.sections = sections_of(over);
        a.verdict.kind = kind_of(a.verdict.sections);
    } else {
        whole(a.groups == "uneven" ? "combed" : "progressive");
    }
    return a;
}
