#include "host/answers/analysis.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

namespace {

// A frame's own pair against its crafted pair: how far an even pair's value
// (near 0 against an uneven pair's) is from the clip's value.
constexpr double UNEVEN_RATIO = 0.5, EVEN_RATIO = 0.2;
// Crafted pairs a section without a cadence needs to be told progressive or
// combed by them (three in four of them agreeing).
constexpr int ENOUGH_TOLD = 3;
// A value this many times a progressive section's median stands out of it.
constexpr double FAR_ABOVE = 8;

// ---- what each crafted pair says of its frame ---------------------------------------

enum class Told : unsigned char { nothing, even, uneven, unclear };

// Values count from a floor of 1/64 of the 90th percentile (at least 16), so
// that scene cuts, stills and near-stills (0 or close) weigh as one level.
double value_floor(const Values &fine) {
    std::vector<int> sorted;
    for (const std::optional<int> &v : fine)
        if (v) sorted.push_back(*v);
    if (sorted.empty()) return 16;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() * 9 / 10, sorted.end());
    return std::max(16.0, sorted[sorted.size() * 9 / 10] / 64.0);
}

// What each frame's crafted pair says of it: nothing where neither its own
// pair nor its crafted one reaches INFORMATIVE and the clip's floor. Such a
// frame does not move, and pairs evenly in any material; moving content
// scores crafted pairs at the clip's own levels, far above the floor, while
// a compressed still scores them by its coding alone (the frame woven with
// its predecessor's field joins two codings of one picture).
std::vector<Told> told_by(const Values &fine, const std::vector<Reference> &references) {
    std::vector<Told> told(fine.size(), Told::nothing);
    const double moving = std::max<double>(INFORMATIVE, value_floor(fine));
    for (const Reference &r : references) {
        if (r.frame <= 0 || size_t(r.frame) >= fine.size() || !fine[size_t(r.frame)]) continue;
        if (std::max(r.pair, r.crafted) < moving) continue;
        const double ratio = double(r.pair) / std::max(r.crafted, 1);
        told[size_t(r.frame)] = ratio >= UNEVEN_RATIO ? Told::uneven : ratio <= EVEN_RATIO ? Told::even : Told::unclear;
    }
    return told;
}

bool tells(Told t) { return t == Told::even || t == Told::uneven; }

// floor(sqrt(v)) for v >= 0, exact.
std::int64_t isqrt(std::int64_t v) {
    std::int64_t r = std::int64_t(std::sqrt(double(v)));
    while (r > 0 && r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

// A threshold between two levels: about their geometric mean, at least low
// and below high, at most cap (which wins over low).
int threshold_between(int low, int high, int cap) {
    const std::int64_t top = std::min<std::int64_t>(std::int64_t(high) - 1, cap);
    const std::int64_t t = isqrt((std::int64_t(std::max(low, 0)) + 1) * std::max(high, 0));
    return int(std::min(std::max<std::int64_t>(t, low), top));
}

// The gain-12 threshold that parts values marked uneven from those marked
// even with the fewest errors, and those errors; none unless both are marked.
struct Cut {
    int threshold;
    std::int64_t errors;
};
std::optional<Cut> best_cut(std::vector<std::pair<int, bool>> marked) {
    std::sort(marked.begin(), marked.end());
    const std::int64_t total = std::int64_t(marked.size());
    const std::int64_t uneven_total = std::count_if(marked.begin(), marked.end(), [](auto &m) { return m.second; });
    if (uneven_total == 0 || uneven_total == total) return std::nullopt;
    std::optional<Cut> best;
    std::int64_t even_below = 0, uneven_below = 0;
    for (size_t i = 0; i + 1 < marked.size(); ++i) {
        (marked[i].second ? uneven_below : even_below)++;
        if (marked[i].first == marked[i + 1].first) continue;
        const std::int64_t errors = uneven_below + (total - uneven_total) - even_below;
        if (!best || errors < best->errors)
            best = Cut{threshold_between(marked[i].first, marked[i + 1].first, marked[i + 1].first), errors};
    }
    return best;
}

// ---- the model: a kind, a cadence and a phase for every frame ----------------------

// 0 progressive, 1 combed, 2 + p 3:2 pulldown of phase p, 7 + p 2:3:3:2 of phase p.
constexpr int STATES = 12;

Section state_section(int s) {
    if (s == 0) return {0, 0, Kind::progressive, Cadence::none, -1};
    if (s == 1) return {0, 0, Kind::combed, Cadence::none, -1};
    if (s < 7) return {0, 0, Kind::pulldown, Cadence::three_two, s - 2};
    return {0, 0, Kind::pulldown, Cadence::two_three_three_two, s - 7};
}

bool state_uneven(int s, size_t n) {
    if (s < 2) return s == 1;
    const int phase = s < 7 ? s - 2 : s - 7, over = s < 7 ? 3 : 2;
    return int((n + 5 - size_t(phase)) % 5) < over;
}

// A window of this many frames, six of each phase, gives each frame's cadence.
constexpr int WINDOW = 30;
// What no cadence fits where the window moves (-WITHOUT_CADENCE), and a
// cadence in order in it: what its frames over stand above its others, phase
// by phase, in octaves up to a cap, and IN_ORDER more (so that one whose
// levels part by more than a quarter octave, 1.19 times, beats no cadence).
constexpr double WITHOUT_CADENCE = 0.5, MARGIN_CAP = 2, IN_ORDER = 0.25;
// The share of its frames over that a cadence needs above its frames under in
// a window, and what a cadence the window does not show costs.
constexpr double CADENCE_ORDER = 0.9, NO_CADENCE = 0.5;
constexpr int OUT_OF_ORDER_LEFT_OUT = 2;
// A frame whose value sits on the wrong side of its window's cadence, per
// octave from the middle of the cadence's two levels, up to a cap.
constexpr double OFF_CADENCE = 3, OFF_CADENCE_CAP = 1.5;
// A crafted pair that says otherwise than a state, and a change of state.
constexpr double TOLD_AGAINST = 2, CHANGE = 8;
// A value this many octaves on the other side of the crafted pairs' level.
constexpr double LEVEL_MARGIN = 0.5, LEVEL_AGAINST = 0.75;

// Whether, of every frame state s marks over in frames [first, end) against
// every one it marks under, at least CADENCE_ORDER are higher (ties count
// half; values under the floor count as the floor): near all for a cadence,
// about half for noise. The two frames most out of order are left out first,
// so that a scene cut or a lone outlier does not hide the cadence around it.
// The window's values (under the floor as the floor) in ascending order, each
// with its frame's phase and whether it stands still.
struct Ranked {
    std::array<std::tuple<double, int, bool>, WINDOW> values;
    size_t count = 0;
};

bool in_order(const Ranked &ranked, int s) {
    std::array<double, WINDOW> over, under;
    size_t overs = 0, unders = 0;
    for (size_t i = 0; i < ranked.count; ++i) {
        const auto &[v, phase, still] = ranked.values[i];
        // A still frame over is left out: it is labelled even, and a still
        // passage beside motion does not hide the motion's cadence.
        if (state_uneven(s, size_t(phase))) {
            if (!still) over[overs++] = v;
        } else {
            under[unders++] = v;
        }
    }
    // Kept: over[lowest, overs) and under[0, highest). The frame most out of
    // order is the lowest over (above the fewest under) or the highest under.
    size_t lowest = 0, highest = unders;
    auto out_of_order = [](const double *from, const double *to, double v, bool above) {
        const double *lo = std::lower_bound(from, to, v), *hi = std::upper_bound(from, to, v);
        return double(above ? to - hi : lo - from) + 0.5 * double(hi - lo);  // strictly beyond v, ties half
    };
    for (int drop = 0; drop < OUT_OF_ORDER_LEFT_OUT && lowest < overs && highest > 0; ++drop) {
        const double *u = under.data(), *o = over.data() + lowest;
        const double by_over = out_of_order(u, u + highest, over[lowest], true) / double(highest);
        const double by_under = out_of_order(o, over.data() + overs, under[highest - 1], false) / double(overs - lowest);
        if (std::max(by_over, by_under) <= 0) break;
        if (by_over >= by_under) ++lowest;
        else --highest;
    }
    double higher = 0;
    for (size_t i = lowest; i < overs; ++i)
        higher += double(highest) - out_of_order(under.data(), under.data() + highest, over[i], true);
    const double pairs = double(overs - lowest) * double(highest);
    return pairs > 0 && higher >= CADENCE_ORDER * pairs;
}

// How badly each state's cadence fits the values of frames [first, end):
// per phase, the median of the window's values of that phase on a
// logarithmic scale, where the state's frames over are in order above its
// frames under (phase medians of noise can part by chance), and how badly it
// fits frame n's own value. None when the window does not move.
struct WindowFit {
    std::array<double, STATES> cost;  // the window's fit of each state
    std::array<double, STATES> mid;   // between a cadence's two levels; NaN where it does not show
};
std::optional<WindowFit> window_fit(const Values &fine, const std::vector<double> &level,
                                    const std::vector<bool> &stands_still, double floor, size_t first, size_t end) {
    const double still = std::log2(2 * floor), base = std::log2(floor);
    std::array<double, 5> median{};
    std::array<bool, 5> has{};
    bool moves = false;
    for (int k = 0; k < 5; ++k) {
        std::array<double, WINDOW / 5 + 1> of_phase;
        size_t h = 0;
        for (size_t m = first + (size_t(k) + 5 - first % 5) % 5; m < end; m += 5)
            if (fine[m]) of_phase[h++] = level[m];
        if (h == 0) continue;
        for (size_t i = 1; i < h; ++i)  // a handful: insertion
            for (size_t j = i; j > 0 && of_phase[j - 1] > of_phase[j]; --j) std::swap(of_phase[j - 1], of_phase[j]);
        median[size_t(k)] = (of_phase[(h - 1) / 2] + of_phase[h / 2]) / 2;
        has[size_t(k)] = true;
        moves |= median[size_t(k)] > still;
    }
    if (!moves) return std::nullopt;
    Ranked ranked;
    for (size_t m = first; m < end; ++m)
        if (fine[m]) ranked.values[ranked.count++] = {std::max(level[m], base), int(m % 5), stands_still[m]};
    std::sort(ranked.values.begin(), ranked.values.begin() + std::ptrdiff_t(ranked.count));
    WindowFit w;
    w.mid.fill(std::numeric_limits<double>::quiet_NaN());
    std::array<double, STATES> &c = w.cost;
    c[0] = c[1] = -WITHOUT_CADENCE;
    for (int s = 2; s < STATES; ++s) {
        c[size_t(s)] = NO_CADENCE;
        double over = std::numeric_limits<double>::infinity(), under = -over;
        for (int k = 0; k < 5; ++k)
            if (has[size_t(k)]) {
                if (state_uneven(s, size_t(k))) over = std::min(over, median[size_t(k)]);
                else under = std::max(under, median[size_t(k)]);
            }
        if (std::isinf(over) || std::isinf(under)) continue;
        if (!in_order(ranked, s)) continue;
        c[size_t(s)] = -(IN_ORDER + std::min(over - under, MARGIN_CAP));
        w.mid[size_t(s)] = (over + under) / 2;
    }
    return w;
}

// The cost of each state at each frame: how badly its cadence fits the
// window of frames before the frame, around it or after it, whichever fits
// best (so that a change of cadence shows in the window that ends or starts
// there), and whether the frame's crafted pair says otherwise. Where no such
// window moves every state costs the same: it tells nothing.
std::vector<std::array<double, STATES>> state_costs(const Values &fine, const std::vector<Told> &told,
                                                    std::optional<int> told_level) {
    const size_t frames = fine.size();
    const double floor = value_floor(fine);
    std::vector<double> level(frames, std::numeric_limits<double>::quiet_NaN());
    for (size_t n = 0; n < frames; ++n)
        if (fine[n]) level[n] = std::log2(std::max(*fine[n], 0) + floor);
    // Frames that stand still: under the floor, as a still's, a cut's or an
    // even pair's of progressive motion at a much larger clip's scale, but for
    // those whose crafted pair says they pair evenly while moving. Such a
    // frame pairs evenly in progressive, pulldown and interlaced material
    // alike, and tells nothing of which the clip is.
    std::vector<bool> stands_still(frames, false);
    for (size_t n = 0; n < frames; ++n) stands_still[n] = fine[n] && *fine[n] < floor && told[n] != Told::even;
    std::vector<std::array<double, STATES>> cost(frames);
    auto window_from = [&](std::int64_t first) {
        if (frames <= WINDOW + 1) return std::min<size_t>(1, frames - 1);
        return size_t(std::clamp<std::int64_t>(first, 1, std::int64_t(frames) - WINDOW));
    };
    // Every window once, by its first frame.
    std::vector<std::optional<WindowFit>> fits(frames);
    for (size_t first = window_from(0), last = window_from(std::int64_t(frames)); first <= last && first < frames; ++first)
        fits[first] = window_fit(fine, level, stands_still, floor, first, std::min(frames, first + WINDOW));
    const double base = std::log2(floor);
    for (size_t n = 0; n < frames; ++n) {
        std::array<double, STATES> &c = cost[n];
        c.fill(0);
        // For each state the window that fits it best, and the frame's own
        // fit in that window: per octave on the wrong side of its middle.
        std::array<double, STATES> best;
        best.fill(std::numeric_limits<double>::infinity());
        const std::int64_t at = std::int64_t(n);
        for (std::int64_t start : {at - WINDOW + 1, at - WINDOW / 2, at}) {
            const std::optional<WindowFit> &w = fits[window_from(start)];
            if (!w) continue;
            for (size_t s = 0; s < STATES; ++s) {
                if (!(w->cost[s] < best[s])) continue;
                best[s] = w->cost[s];
                c[s] = w->cost[s];
                // A still frame the state marks uneven is labelled even: its low value costs nothing.
                const bool still = stands_still[n] && state_uneven(int(s), n);
                if (fine[n] && !std::isnan(w->mid[s]) && !still) {
                    const double frame = std::max(level[n], base);
                    const double off = state_uneven(int(s), n) ? w->mid[s] - frame : frame - w->mid[s];
                    c[s] += OFF_CADENCE * std::clamp(off, 0.0, OFF_CADENCE_CAP);
                }
            }
        }
        // Without a cadence, a value far from the level that parts the frames
        // the crafted pairs tell even from those they tell uneven.
        if (told_level && fine[n] && !stands_still[n]) {
            const double d = level[n] - std::log2(*told_level + floor);
            if (d > LEVEL_MARGIN) c[0] += LEVEL_AGAINST;
            if (d < -LEVEL_MARGIN) c[1] += LEVEL_AGAINST;
        }
        if (tells(told[n]))
            for (int s = 0; s < STATES; ++s)
                if (state_uneven(s, n) != (told[n] == Told::uneven)) c[size_t(s)] += TOLD_AGAINST;
    }
    return cost;
}

// The level that parts the values of the frames the crafted pairs tell even
// from those they tell uneven, where it parts them but for a few (one in five).
std::optional<int> told_level(const Values &fine, const std::vector<Told> &told) {
    std::vector<std::pair<int, bool>> marked;
    for (size_t n = 0; n < fine.size(); ++n)
        if (fine[n] && tells(told[n])) marked.emplace_back(*fine[n], told[n] == Told::uneven);
    const std::int64_t count = std::int64_t(marked.size());
    const std::optional<Cut> cut = best_cut(std::move(marked));
    if (!cut || 5 * cut->errors > count) return std::nullopt;
    return cut->threshold;
}

// The cheapest path of states through the frames, where each change of
// state costs CHANGE: staying wins ties, so a section goes on until a change
// pays, and of states alike the first (progressive) is taken.
std::vector<Section> cheapest_sections(const std::vector<std::array<double, STATES>> &cost) {
    const size_t frames = cost.size();
    std::vector<Section> sections;
    if (frames == 0) return sections;
    std::array<double, STATES> total{}, next{};
    std::vector<std::array<unsigned char, STATES>> from(frames);
    for (size_t n = 0; n < frames; ++n) {
        int cheapest = 0;
        for (int s = 1; s < STATES; ++s)
            if (total[size_t(s)] < total[size_t(cheapest)]) cheapest = s;
        for (int s = 0; s < STATES; ++s) {
            int prev = s;
            if (n > 0 && total[size_t(cheapest)] + CHANGE < total[size_t(s)]) prev = cheapest;
            from[n][size_t(s)] = static_cast<unsigned char>(prev);
            next[size_t(s)] = total[size_t(prev)] + (prev != s ? CHANGE : 0) + cost[n][size_t(s)];
        }
        total = next;
    }
    int state = 0;
    for (int s = 1; s < STATES; ++s)
        if (total[size_t(s)] < total[size_t(state)]) state = s;
    std::vector<int> path(frames);
    for (size_t n = frames; n-- > 0;) {
        path[n] = state;
        state = from[n][size_t(state)];
    }
    for (size_t n = 0; n < frames; ++n) {
        if (!sections.empty() && path[n] == path[n - 1]) {
            sections.back().last = int(n);
            continue;
        }
        Section s = state_section(path[n]);
        s.first = s.last = int(n);
        sections.push_back(s);
    }
    return sections;
}

// ---- checking the sections against the crafted pairs --------------------------------

struct Tally {
    int even = 0, uneven = 0, against = 0;
    int told() const { return even + uneven; }
};

Tally tally(const Section &s, const std::vector<Told> &told) {
    Tally t;
    for (int n = s.first; n <= s.last; ++n) {
        if (!tells(told[size_t(n)])) continue;
        const bool uneven = told[size_t(n)] == Told::uneven;
        (uneven ? t.uneven : t.even)++;
        t.against += uneven != marks_uneven(s, n);
    }
    return t;
}

// Sections of the same state side by side become one.
void merge_alike(std::vector<Section> &sections) {
    std::vector<Section> out;
    for (const Section &s : sections) {
        if (!out.empty() && out.back().kind == s.kind && out.back().cadence == s.cadence &&
            out.back().phase == s.phase)
            out.back().last = s.last;
        else
            out.push_back(s);
    }
    sections.swap(out);
}

// The level that parts a clip's pulldown frames over from those under, at
// gain 12: where the sections with a cadence show both, the threshold that
// misclassifies fewest of their frames.
std::optional<int> pulldown_level(const Values &fine, const std::vector<Section> &sections) {
    std::vector<std::pair<int, bool>> marked;
    for (const Section &s : sections)
        if (s.kind == Kind::pulldown)
            for (int n = std::max(s.first, 1); n <= s.last; ++n)
                if (fine[size_t(n)]) marked.emplace_back(*fine[size_t(n)], marks_uneven(s, n));
    const std::optional<Cut> cut = best_cut(std::move(marked));
    if (!cut) return std::nullopt;
    return cut->threshold;
}

// Each section without a cadence is told progressive or combed by its
// crafted pairs, or, with too few of them, by where its values lie against
// the clip's pulldown sections' level; a pulldown section most of whose
// crafted pairs say otherwise is not kept. Returns the reason when one
// section cannot be decided.
std::optional<Why> settle_sections(const Values &fine, std::vector<Section> &sections,
                                   const std::vector<Told> &told) {
    const std::optional<int> level = pulldown_level(fine, sections);
    for (Section &s : sections) {
        const Tally t = tally(s, told);
        Why why{Basis::decided, {s.first, s.last}, t.even, t.uneven, t.against};
        if (s.kind == Kind::pulldown) {
            if (t.told() < ENOUGH_TOLD || 2 * t.against <= t.told()) continue;
            // Most crafted pairs contradict the cadence: the section is not
            // kept as pulldown, but told as one without a cadence.
            s.cadence = Cadence::none;
            s.phase = -1;
            why.basis = Basis::cadence_contradicted;
        }
        if (t.told() >= ENOUGH_TOLD) {
            const bool combed = t.uneven > t.even;
            if (4 * std::min(t.even, t.uneven) > t.told()) {
                if (why.basis != Basis::cadence_contradicted) why.basis = Basis::references_disagree;
                return why;
            }
            s.kind = combed ? Kind::combed : Kind::progressive;
            continue;
        }
        // Too few crafted pairs: the values against the pulldown's level,
        // three in four on one side. A section that does not move is told by
        // nothing and keeps what the path gave it.
        int above = 0, below = 0;
        for (int n = std::max(s.first, 1); n <= s.last; ++n)
            if (fine[size_t(n)] && level) (*fine[size_t(n)] > *level ? above : below)++;
        if (level && 4 * above >= 3 * (above + below) && above > 0) {
            s.kind = Kind::combed;
        } else if (level && 4 * below >= 3 * (above + below) && below > 0) {
            s.kind = Kind::progressive;
        } else {
            why.basis = Basis::too_few_references;
            return why;
        }
    }
    merge_alike(sections);
    return std::nullopt;
}

// The labels: each section's marks; in a section without a cadence the
// frames whose own crafted pair says plainly otherwise (unlike it); and frames
// marked uneven that do not move (under the values' floor, still), whose
// fields, as far as the values tell, show one moment: a still, a repeated
// picture. Returns the verdict's reason with its crafted pairs' counts.
Why label_frames(const Values &fine, const std::vector<Section> &sections, const std::vector<Told> &told,
                 Analysis &a) {
    const double floor = value_floor(fine);
    Why why{Basis::decided, {0, int(fine.size()) - 1}};
    for (const Section &s : sections) {
        const Tally t = tally(s, told);
        why.even += t.even;
        why.uneven += t.uneven;
        why.cadence |= s.kind == Kind::pulldown;
        // A progressive section's level: its median value.
        std::vector<int> own;
        for (int n = s.first; n <= s.last; ++n)
            if (fine[size_t(n)]) own.push_back(*fine[size_t(n)]);
        std::nth_element(own.begin(), own.begin() + std::ptrdiff_t(own.size() / 2), own.end());
        const double median = own.empty() ? 0 : own[own.size() / 2];
        for (int n = s.first; n <= s.last; ++n) {
            if (!fine[size_t(n)]) continue;
            bool uneven = marks_uneven(s, n);
            // In a progressive section, a crafted pair between the two ratios
            // for a value far above the section's: the first combed frame after
            // a progressive one, whose two weaves are both of two moments
            // (two and three fields apart), so that its own pair scores about
            // half its crafted one.
            const bool far_above = s.kind == Kind::progressive && told[size_t(n)] == Told::unclear &&
                                   *fine[size_t(n)] >= std::max(floor, FAR_ABOVE * median);
            if (far_above || (s.kind != Kind::pulldown && tells(told[size_t(n)]) &&
                              (told[size_t(n)] == Told::uneven) != uneven)) {
                uneven = !uneven;
                a.unlike.push_back(n);
            } else if (uneven && *fine[size_t(n)] < floor && told[size_t(n)] != Told::uneven) {
                uneven = false;
                a.still.push_back(n);
            }
            a.uneven[size_t(n)] = uneven;
            why.against += tells(told[size_t(n)]) && (told[size_t(n)] == Told::uneven) != uneven;
        }
    }
    return why;
}

// ---- field order and repeated fields -------------------------------------------------

// Whether frame n of section s and its predecessor are made so that the
// lower of frame n's two crafted weaves is the one of its fields in their
// order: a combed frame after a combed one, whose own fields are one field
// apart as that weave's are; the first frame over of a pulldown group, after
// a clean frame, where that weave is of one picture.
bool tells_order(const Section &s, int n) {
    if (n - 1 < s.first) return false;
    switch (s.kind) {
    case Kind::progressive: return false;
    case Kind::combed: return true;
    case Kind::pulldown: return marks_uneven(s, n) && !marks_uneven(s, n - 1);
    }
    return false;
}

// The section's field order: three in four of at least ENOUGH_TOLD of its
// crafted pairs that tell, each whose one weave scores at most half the other.
FieldOrder field_order(const Section &s, const std::vector<Reference> &references,
                       const std::vector<std::optional<bool>> &labels) {
    int top = 0, bottom = 0;
    for (const Reference &r : references) {
        if (r.frame < std::max(s.first, 1) || r.frame > s.last || !tells_order(s, r.frame)) continue;
        // Both frames labelled as the section marks them: not a still frame, nor one unlike it.
        bool as_marked = true;
        for (int n : {r.frame - 1, r.frame})
            as_marked = as_marked && labels[size_t(n)] && *labels[size_t(n)] == marks_uneven(s, n);
        if (!as_marked || std::max(r.top_first, r.bottom_first) < INFORMATIVE) continue;
        if (2 * std::int64_t(r.top_first) <= r.bottom_first) ++top;
        else if (2 * std::int64_t(r.bottom_first) <= r.top_first) ++bottom;
    }
    const int told = top + bottom;
    if (told < ENOUGH_TOLD || 4 * std::min(top, bottom) > told) return FieldOrder::unknown;
    return top > bottom ? FieldOrder::top_first : FieldOrder::bottom_first;
}

// The frames with a label, as idet counts repeated fields: in a 3:2 group
// AA BB BC CD DD (top field first), BC repeats BB's top field and DD repeats
// CD's bottom one; in 2:3:3:2's AA BB BC CC DD, BC and CC.
RepeatedFields repeated_fields(const std::vector<Section> &sections, const std::vector<std::optional<bool>> &labels) {
    RepeatedFields r;
    for (const Section &s : sections)
        for (int n = s.first; n <= s.last; ++n) {
            if (!labels[size_t(n)]) continue;
            const bool pulled = s.kind == Kind::pulldown && s.order != FieldOrder::unknown && marks_uneven(s, n);
            const bool first = pulled && !marks_uneven(s, n - 1), last = pulled && !marks_uneven(s, n + 1);
            if (first == last) ++r.neither;
            else if (first == (s.order == FieldOrder::top_first)) ++r.top;
            else ++r.bottom;
        }
    return r;
}

// ---- the sliders ---------------------------------------------------------------------

// Of every gain and every threshold within the slider, the one whose scan
// disagrees least with the labels; of those alike, one with a clean margin
// (the values just over it at least 1.5 times and three steps above those
// just under it), else three steps, at the smallest gain on the slider (1 to
// 12; 0 only where no other does as well), in the widest gap.
// Where the clip has one group only, the reference level stands in for the
// other, so that the threshold lies between the clip's level and the level
// the other kind would show.
Suggestion suggest(const Values &fine, const std::vector<std::optional<bool>> &labels,
                   const std::optional<ValueRange> &low_stand_in, const std::optional<ValueRange> &high_stand_in,
                   int lowest_gain = 0, int highest_gain = FINE_GAIN) {
    struct Candidate {
        std::int64_t errors;
        int tier, gain;
        double width;
        Suggestion s;
    };
    std::optional<Candidate> best;
    for (int gain = lowest_gain; gain <= highest_gain; ++gain) {
        std::vector<std::pair<int, bool>> marked;
        for (size_t n = 0; n < fine.size(); ++n)
            if (fine[n] && labels[n]) marked.emplace_back(value_at_gain(*fine[n], gain), *labels[n]);
        if (marked.empty()) return {};
        std::sort(marked.begin(), marked.end());
        const std::int64_t total = std::int64_t(marked.size());
        const std::int64_t uneven_total = std::count_if(marked.begin(), marked.end(), [](auto &m) { return m.second; });
        std::optional<ValueRange> low, high;
        for (const auto &[v, uneven] : marked) {
            std::optional<ValueRange> &r = uneven ? high : low;
            r = r ? ValueRange{std::min(r->min, v), std::max(r->max, v)} : ValueRange{v, v};
        }
        auto at_gain = [&](const std::optional<ValueRange> &r) -> std::optional<ValueRange> {
            if (!r) return std::nullopt;
            return ValueRange{value_at_gain(r->min, gain), value_at_gain(r->max, gain)};
        };
        if (!low) low = at_gain(low_stand_in);
        if (!high) high = at_gain(high_stand_in);
        // The gap below the lowest value (every frame over), between each two
        // values, and above the highest (none over): the frames under it and
        // the values on its two sides, a side the clip lacks from the stand-in.
        std::int64_t even_under = 0, uneven_under = 0;
        for (size_t i = 0; i <= marked.size(); ++i) {
            if (i > 0) {
                (marked[i - 1].second ? uneven_under : even_under)++;
                if (i < marked.size() && marked[i - 1].first == marked[i].first) continue;
            }
            // The values on the two sides of the gap: the clip's, else the
            // stand-in's, which stands for nothing on the wrong side of it.
            bool low_stands = true, high_stands = true;
            std::int64_t lo = 0, hi = 0;
            if (i > 0) lo = marked[i - 1].first;
            else if (low && low->max < marked[0].first) lo = low->max;
            else low_stands = false;
            if (i < marked.size()) hi = marked[i].first;
            else if (high && high->min > marked.back().first) hi = high->min;
            else high_stands = false;
            // Where no level stands above, the threshold keeps 1.5 times and three steps above the top.
            if (!high_stands) hi = std::min<std::int64_t>(std::max<std::int64_t>(lo + 3, (3 * lo + 3) / 2 + 1), INT_MAX);
            const int first = std::max(0, i > 0 ? marked[i - 1].first : 0);
            const std::int64_t last = i < marked.size() ? std::int64_t(marked[i].first) - 1 : SLIDER_MAX;
            if (first > SLIDER_MAX || last < first) continue;
            const int threshold =
                std::clamp(threshold_between(int(lo), int(hi), SLIDER_MAX), first, int(std::min<std::int64_t>(last, SLIDER_MAX)));
            const std::int64_t wrong = (total - uneven_total) - even_under, missed = uneven_under;
            // A stand-in that does not part from the clip's values makes a margin no clip shows.
            const bool clean = hi >= lo + 3 && 2 * hi >= 3 * (lo + 1) &&
                               (low_stands || !low) && (high_stands || !high);
            Candidate c{wrong + missed, clean ? 0 : hi >= lo + 3 ? 1 : 2, gain,
                        std::log2(double(hi) + 1) - std::log2(double(lo) + 1), {}};
            c.s.found = true;
            c.s.gain = gain;
            c.s.threshold = threshold;
            c.s.has_low = low && low_stands;
            c.s.has_high = high && high_stands;
            if (c.s.has_low) c.s.low = *low;
            if (c.s.has_high) c.s.high = *high;
            c.s.thin = !clean;
            c.s.wrong_stops = int(wrong);
            c.s.missed = int(missed);
            // Gain 0 last among gains alike: a slider once moved cannot go back to it.
            const auto key = [](const Candidate &k) { return std::tuple(k.errors, k.tier, k.gain == 0, k.gain); };
            if (!best || key(c) < key(*best) || (key(c) == key(*best) && c.width > best->width)) best = c;
        }
    }
    return best ? best->s : Suggestion{};
}

// The level the crafted pairs of the frames told kind show for the other
// group: from the lower quartile of their values (for the group above, the
// upper one for the group below) to the far end, so that the few frames where
// the clip barely moves (a fade, a near-still) do not pull it onto the clip's own.
std::optional<ValueRange> crafted_range(const std::vector<Reference> &references, const std::vector<Told> &told,
                                        Told kind) {
    std::vector<int> crafted;
    for (const Reference &ref : references)
        if (ref.frame > 0 && size_t(ref.frame) < told.size() && told[size_t(ref.frame)] == kind)
            crafted.push_back(ref.crafted);
    if (crafted.empty()) return std::nullopt;
    std::sort(crafted.begin(), crafted.end());
    const size_t quarter = crafted.size() / 4;
    if (kind == Told::even) return ValueRange{crafted[quarter], crafted.back()};
    return ValueRange{crafted.front(), crafted[crafted.size() - 1 - quarter]};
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

bool ReferencePicker::pick(int n, const std::optional<int> &fine) {
    while (n >= run_start_ + REFERENCE_RUN)
        run_start_ += std::clamp(run_start_ / REFERENCE_GROWTH, REFERENCE_RUN, REFERENCE_SPACING);
    if (n < 1 || !fine) return false;
    bool picked = n >= run_start_;
    // The extremes so far: a value beyond the least extreme kept takes its place.
    const int v = *fine;
    if (v >= INFORMATIVE) {
        const auto keep = [&](std::vector<int> &kept, bool higher) {
            if (kept.size() == size_t(REFERENCE_EXTREMES)) {
                if (higher ? v <= kept.front() : v >= kept.back()) return;
                kept.erase(higher ? kept.begin() : kept.end() - 1);
            }
            kept.insert(std::upper_bound(kept.begin(), kept.end(), v), v);
            picked = true;
        };
        keep(highest_, true);
        keep(lowest_, false);
    }
    return picked;
}

std::vector<int> reference_frames(const Values &fine) {
    ReferencePicker picker;
    std::vector<int> picked;
    for (size_t n = 0; n < fine.size(); ++n)
        if (picker.pick(int(n), fine[n])) picked.push_back(int(n));
    return picked;
}

Suggestion suggest_at_gain(const Values &fine, const std::vector<Reference> &references, const Analysis &a,
                           int gain) {
    if (a.verdict.kind == VerdictKind::undecided || !a.suggested.found) return {};
    const std::vector<Told> told = told_by(fine, references);
    const int g = std::clamp(gain, 0, FINE_GAIN);
    return suggest(fine, a.uneven, crafted_range(references, told, Told::uneven),
                   crafted_range(references, told, Told::even), g, g);
}

bool marks_uneven(const Section &section, int n) {
    switch (section.kind) {
    case Kind::progressive: return false;
    case Kind::combed: return true;
    case Kind::pulldown: break;
    }
    const int over = section.cadence == Cadence::two_three_three_two ? 2 : 3;
    return (n % 5 - section.phase + 5) % 5 < over;
}

namespace {

// Pulldown: frame n's place in its group of five, 0 for the first frame over.
int cadence_offset(const Section &s, size_t n) { return int((n % 5 + 5 - size_t(s.phase)) % 5); }

// Pulldown: how many of the frames over, from the first, are combed (3:2's
// AB and BC, 2:3:3:2's BC).
int combed_in_group(const Section &s) { return s.cadence == Cadence::two_three_three_two ? 1 : 2; }

}  // namespace

std::vector<std::optional<bool>> combed_of(const Values &fine, const std::vector<Section> &sections,
                                           const std::vector<std::optional<bool>> &uneven, double floor) {
    const size_t frames = fine.size();
    std::vector<std::optional<bool>> combed(frames);
    std::vector<const Section *> section_of(frames, nullptr);
    for (const Section &s : sections)
        for (std::int64_t n = std::max(s.first, 0); n <= s.last && size_t(n) < frames; ++n) section_of[size_t(n)] = &s;
    // Labels say uneven only where the pair moves (stills are labelled even).
    auto labelled = [&](size_t n) { return n < frames && uneven.size() > n && uneven[n].has_value(); };
    auto moving = [&](size_t n) { return labelled(n) && *uneven[n]; };
    auto dead = [&](size_t n) { return !fine[n] || *fine[n] < floor; };
    for (size_t n = 0; n < frames; ++n) {
        const Section *s = section_of[n];
        if (!s) continue;
        bool c = false;
        if (s->kind == Kind::pulldown) {
            const int offset = cadence_offset(*s, n);
            if (offset < combed_in_group(*s)) {
                // The pair that shows this frame's two fields apart: its own for
                // the first (AB against AA), the next one for the second (CC
                // against BC, whose weave of BC's bottom with CC's top is CC),
                // else the one there is.
                size_t by = n + size_t(offset);
                if (!labelled(by) || section_of[by] != s) by = n;
                c = moving(by);
            }
        } else if (moving(n)) {
            // The frame after it pairs evenly while moving: this frame's fields
            // are one moment, and its own pair was uneven for its predecessor's;
            // in a combed section only where the pairs after that stay even
            // (a lone even pair in interlaced material is a cut).
            const size_t next = n + 1;
            c = !(labelled(next) && !*uneven[next] && !dead(next) && (s->kind != Kind::combed || !moving(next + 1)));
        }
        // A frame that does not move right before one that does: the first
        // after a cut (both of its pair's weaves span two scenes, so they
        // differ little), frame 0 or a failure; combed when the section
        // after it combs such a frame. (The last still frame before motion,
        // or a clean frame right before interlaced material with no cut
        // between, reads the same.)
        if (!c && !moving(n) && moving(n + 1)) {
            const Section *after = section_of[n + 1];
            c = after->kind == Kind::combed || (after->kind == Kind::pulldown && cadence_offset(*after, n) == 0);
        }
        if (fine[n] || c || n == 0 || s->kind == Kind::pulldown) combed[n] = c;
    }
    return combed;
}

std::vector<int> frames_labelled(const std::vector<std::optional<bool>> &labels) {
    std::vector<int> frames;
    for (size_t n = 0; n < labels.size(); ++n)
        if (labels[n] && *labels[n]) frames.push_back(int(n));
    return frames;
}

VerdictKind kind_of(const std::vector<Section> &sections) {
    if (sections.empty()) return VerdictKind::undecided;
    for (const Section &s : sections)
        if (s.kind != sections.front().kind) return VerdictKind::mixed;
    switch (sections.front().kind) {
    case Kind::progressive: return VerdictKind::progressive;
    case Kind::pulldown: return VerdictKind::pulldown;
    case Kind::combed: return VerdictKind::combed;
    }
    return VerdictKind::undecided;
}

Analysis analyse(const Values &fine, const std::vector<Reference> &references) {
    Analysis a;
    const int frames = int(fine.size());
    a.uneven.assign(fine.size(), std::nullopt);
    a.combed.assign(fine.size(), std::nullopt);
    const bool measured = std::any_of(fine.begin(), fine.end(), [](const std::optional<int> &v) { return v.has_value(); });
    if (!measured) return a;  // nothing measured
    const std::vector<Told> told = told_by(fine, references);
    const bool any_told = std::any_of(told.begin(), told.end(), [](Told t) { return t != Told::nothing; });
    const bool moves = std::any_of(fine.begin(), fine.end(), [](const std::optional<int> &v) { return v && *v >= INFORMATIVE; });
    if (!moves && !any_told) {
        a.groups = Groups::even;
        a.why = {Basis::still, {0, frames - 1}};
        a.verdict = {VerdictKind::progressive, {{0, frames - 1, Kind::progressive, Cadence::none, -1}}};
        for (size_t n = 0; n < fine.size(); ++n)
            if (fine[n]) a.uneven[n] = false;
        a.combed = a.uneven;
        if (!a.combed.empty()) a.combed[0] = false;
        return a;
    }

    std::vector<Section> sections = cheapest_sections(state_costs(fine, told, told_level(fine, told)));
    if (const std::optional<Why> undecided = settle_sections(fine, sections, told)) {
        a.groups = Groups::undecided;
        a.why = *undecided;
        return a;
    }

    a.why = label_frames(fine, sections, told, a);
    for (Section &s : sections) s.order = field_order(s, references, a.uneven);
    a.verdict = {kind_of(sections), sections};
    a.repeated = repeated_fields(sections, a.uneven);

    // The groups and their levels, a reference standing in for a group the clip lacks.
    std::optional<ValueRange> low, high;
    for (size_t n = 0; n < fine.size(); ++n)
        if (a.uneven[n]) {
            std::optional<ValueRange> &r = *a.uneven[n] ? high : low;
            const int v = *fine[n];
            r = r ? ValueRange{std::min(r->min, v), std::max(r->max, v)} : ValueRange{v, v};
        }
    a.groups = low && high ? Groups::split : high ? Groups::uneven : Groups::even;
    const std::optional<ValueRange> low_stand_in = crafted_range(references, told, Told::uneven);
    const std::optional<ValueRange> high_stand_in = crafted_range(references, told, Told::even);
    if (!low) low = low_stand_in;
    if (!high) high = high_stand_in;
    a.levels = low && high;
    if (a.levels) {
        a.low = *low;
        a.high = *high;
    }
    a.suggested = suggest(fine, a.uneven, low_stand_in, high_stand_in);
    a.combed = combed_of(fine, sections, a.uneven, value_floor(fine));
    return a;
}
