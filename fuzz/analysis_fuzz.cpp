// Fuzz target for the verdict (host/answers/analysis.h) on any values and references:
// what a plug-in's titles give (any number from 0 to INT_MAX, or none) and what
// the crafted pairs measure. The analysis must hold what analysis.h says:
// sections that cover every frame once, in order, of a known kind, and labels
// as they mark them but for the frames listed; a suggested threshold on the
// sliders whose expected wrong stops and misses are those of its scan against
// the labels, between the groups where they part; the frames asked for a
// reference frames with a value; and a select expression whose parentheses
// balance, nest no deeper than the halves of its terms, and list exactly the
// runs of frames over the threshold, in order; combed frames only with a
// verdict, and in a progressive section only where the pairs are uneven.
//
// Input bytes, any missing one read as 0:
//   0     bits 0-1: how values are read (value_of); bit 2: no references at
//         all; bits 4-7: how many references, 0..15; the
//         byte % 13: the gain of the select expression's values
//   1     the threshold for the select expression
//   2 ..  for each reference 9 bytes: frame (16 bits), pair, crafted (32 bits
//         each, as value_of reads them; its weaves score crafted in top-first
//         order and pair in the other); then 4 bytes a frame: its value
//
// Built twice: with libFuzzer (fuzz/CMakeLists.txt), and into the native tests,
// which replay the corpus and the regression cases through this entry point.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/answers/analysis.h"

namespace {

class Bytes {
public:
    Bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    std::uint32_t take(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= std::uint32_t(at_ < size_ ? data_[at_++] : 0) << (8 * i);
        return v;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_, at_ = 0;
};

// 32 bits as a value: mode 0 any non-negative int (the plug-in shows a
// difference, never below 0); 1 the plug-in's range at gain 12
// (0 .. 4095, its 16-bit difference shifted by 4); 2 a few levels, as clips
// have them; 3 small values near 0. A low byte of 0xFF is no value.
std::optional<int> value_of(int mode, std::uint32_t bits) {
    if ((bits & 0xFF) == 0xFF) return std::nullopt;
    switch (mode) {
    case 0: return int(bits & 0x7FFFFFFF);
    case 1: return int(bits >> 8) % 4096;
    case 2: return int((bits >> 8) % 4) * 700 + int((bits >> 16) % 32);
    default: return int((bits >> 8) % 8);
    }
}

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "analysis_fuzz: %s\n", what);
    std::abort();
}

void check_sections(const Analysis &a, std::size_t frames) {
    const std::vector<Section> &sections = a.verdict.sections;
    int next = 0;
    for (const Section &s : sections) {
        if (s.first != next || s.last < s.first) broken("sections do not cover the frames in order");
        const bool pulldown = s.kind == Kind::pulldown;
        if (s.kind != Kind::progressive && !pulldown && s.kind != Kind::combed) broken("a section of no known kind");
        if (pulldown != (s.phase >= 0) || s.phase > 4 || pulldown != (s.cadence != Cadence::none))
            broken("a phase or cadence that does not fit the kind");
        next = s.last + 1;
    }
    if (std::size_t(next) != (sections.empty() ? 0 : frames)) broken("sections do not reach the last frame");
    if (a.verdict.kind != kind_of(sections)) broken("a verdict that is not its sections' kind");
    // Every frame with a value labelled as its section marks it, but for those listed.
    std::vector<int> listed = a.unlike;
    listed.insert(listed.end(), a.still.begin(), a.still.end());
    std::sort(listed.begin(), listed.end());
    std::vector<int> unlike;
    for (const Section &s : sections)
        for (int n = s.first; n <= s.last; ++n)
            if (a.uneven[std::size_t(n)] && *a.uneven[std::size_t(n)] != marks_uneven(s, n)) unlike.push_back(n);
    if (unlike != listed) broken("labels unlike their sections but not listed as such");
}

// The combed frames: none without a verdict; with one, an answer for every
// frame with a value, and a combed frame of a progressive section one that
// pairs unevenly or comes right before one that does (the first after a cut).
void check_combed(const Analysis &a, const Values &fine) {
    if (a.combed.size() != fine.size()) broken("combed frames not one a frame");
    const bool decided = a.verdict.kind != VerdictKind::undecided;
    for (std::size_t n = 0; n < fine.size(); ++n) {
        if (!decided && a.combed[n]) broken("combed frames without a verdict");
        if (decided && fine[n] && !a.combed[n]) broken("a frame with a value and no combed answer");
    }
    for (const Section &s : a.verdict.sections) {
        if (s.kind != Kind::progressive) continue;
        for (int n = s.first; n <= s.last; ++n) {
            const std::size_t k = std::size_t(n);
            if (a.combed[k] != true) continue;
            const bool uneven = a.uneven[k] == true, next = k + 1 < fine.size() && a.uneven[k + 1] == true;
            if (!uneven && !next) broken("a combed frame of a progressive section that pairs evenly, as its successor");
        }
    }
}

// The suggestion is on the sliders, and its wrong stops and misses are those
// of its scan against the labels; groups that part lie on their sides of it.
void check_suggestion(const Analysis &a, const Values &fine) {
    const Suggestion &s = a.suggested;
    if (!s.found) return;
    if (s.gain < 0 || s.gain > FINE_GAIN || s.threshold < 0 || s.threshold > 256) broken("a suggestion off the sliders");
    int wrong = 0, missed = 0;
    for (std::size_t n = 0; n < fine.size(); ++n) {
        if (!fine[n] || !a.uneven[n]) continue;
        const bool over = value_at_gain(*fine[n], s.gain) > s.threshold;
        wrong += over && !*a.uneven[n];
        missed += !over && *a.uneven[n];
    }
    if (wrong != s.wrong_stops || missed != s.missed) broken("expected wrong stops or misses that are not the scan's");
    if (wrong == 0 && missed == 0 &&
        ((s.has_low && !(s.low.min <= s.low.max && s.low.max <= s.threshold)) ||
         (s.has_high && !(s.threshold < s.high.min && s.high.min <= s.high.max))))
        broken("a suggested threshold that does not part the groups it names");
}

void check_reference_frames(const Values &fine) {
    const std::vector<int> frames = reference_frames(fine);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int n = frames[i];
        if (n < 1 || std::size_t(n) >= fine.size() || !fine[std::size_t(n)]) broken("a reference asked for a frame with no value");
        if (i > 0 && frames[i - 1] >= n) broken("reference frames not sorted and unique");
    }
}

// The expression's terms, read back: eq(n,A) or between(n,A,B).
void check_select(const Values &values, int threshold) {
    const std::vector<FrameRange> ranges = ranges_of(frames_over(values, threshold));
    const std::string expr = select_expression(ranges);
    if (expr.size() < 2 || expr.front() != '\'' || expr.back() != '\'') broken("an expression not quoted");
    if (ranges.empty()) {
        if (expr != "'0'") broken("no frames over, but not '0'");
        return;
    }
    int depth = 0, deepest = 0;
    std::vector<FrameRange> read;
    for (std::size_t i = 1; i + 1 < expr.size();) {
        const char c = expr[i];
        if (c == '(') deepest = std::max(deepest, ++depth), ++i;
        else if (c == ')') {
            if (--depth < 0) broken("a ')' before its '('");
            ++i;
        } else if (c == '+') ++i;
        else {
            int first = 0, last = 0, used = 0;
            if (std::sscanf(expr.c_str() + i, "eq(n,%d)%n", &first, &used) == 1 && used > 0) last = first;
            else if (std::sscanf(expr.c_str() + i, "between(n,%d,%d)%n", &first, &last, &used) != 2 || used == 0)
                broken("a term that is neither eq(n,A) nor between(n,A,B)");
            read.push_back({first, last});
            i += std::size_t(used);
        }
    }
    if (depth != 0) broken("parentheses that do not balance");
    int levels = 0;
    while ((std::size_t(1) << levels) < ranges.size()) ++levels;
    if (deepest > levels) broken("parentheses nested deeper than halving the terms");
    if (read != ranges) broken("the terms are not the runs over the threshold");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Bytes in(data, size);
    const std::uint32_t head = in.take(1);
    const int mode = int(head & 3), count = int(head >> 4);
    const int threshold = int(in.take(1));
    std::vector<Reference> references;
    for (int i = 0; i < count; ++i) {
        Reference r;
        r.frame = int(in.take(2));
        r.pair = value_of(mode, in.take(4)).value_or(0);
        r.crafted = value_of(mode, in.take(4)).value_or(0);
        r.top_first = r.crafted;
        r.bottom_first = r.pair;
        references.push_back(r);
    }
    Values fine;
    while (in.more()) fine.push_back(value_of(mode, in.take(4)));
    if (head & 4) references.clear();
    const Analysis a = analyse(fine, references);
    check_sections(a, fine.size());
    check_suggestion(a, fine);
    check_combed(a, fine);
    check_reference_frames(fine);
    check_select(values_at_gain(fine, int(head % 13)), threshold);
    return 0;
}
