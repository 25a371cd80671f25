/*
 * Puts an analysis into words, for a person at a terminal and partly for the JSON report. The name
 * functions map each enumerator to a fixed word, and the small helpers format ranges, counts and
 * runs. answer_text condenses the verdict into one line saying what the clip needs, why_text gives
 * the grounds, and summary_text joins both with the sections, field order and suggested sliders.
 * Long lists are cut at a fixed length, with a note that more follows. Nothing here changes the
 * analysis; the functions rely on its per-frame vectors being indexed by frame number.
 */
#include "host/answers/report_text.h"

#include <algorithm>

namespace {

std::string range_text(const ValueRange &r) {
    return r.min == r.max ? std::to_string(r.min) : std::to_string(r.min) + "-" + std::to_string(r.max);
}

std::string frames_text(const FrameRange &r) {
    return r.first == r.last ? "frame " + std::to_string(r.first)
                             : "frames " + std::to_string(r.first) + "-" + std::to_string(r.last);
}

// Serves verbs as well as nouns: 1 with "says" and "say" gives "1 says", while 0 takes the plural
// form, "0 say".
std::string count_text(int n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The JSON report writes these words too, so rewording one changes what programs read. A value
// outside the enumeration falls through to the empty string.
const char *kind_name(Kind kind) {
    switch (kind) {
    case Kind::progressive: return "progressive";
    case Kind::pulldown: return "pulldown";
    case Kind::combed: return "combed";
    }
    return "";
}

const char *verdict_name(VerdictKind kind) {
    switch (kind) {
    case VerdictKind::undecided: return "undecided";
    case VerdictKind::progressive: return "progressive";
    case VerdictKind::pulldown: return "pulldown";
    case VerdictKind::combed: return "combed";
    case VerdictKind::mixed: return "mixed";
    }
    return "";
}

const char *groups_name(Groups groups) {
    switch (groups) {
    case Groups::none: return "none";
    case Groups::undecided: return "undecided";
    case Groups::even: return "even";
    case Groups::uneven: return "uneven";
    case Groups::split: return "split";
    }
    return "";
}

// For the text report only: the JSON report has its own codes, tff and bff, and null for unknown.
const char *field_order_name(FieldOrder order) {
    switch (order) {
    case FieldOrder::unknown: return "unknown";
    case FieldOrder::top_first: return "top first";
    case FieldOrder::bottom_first: return "bottom first";
    }
    return "";
}

// Returns an empty string when no section is pulldown or combed, so summary_text can append the
// result unconditionally. One order shared by all those sections is named once, even if it is
// unknown; otherwise each section is listed with its own. The repeated-field counts are for the
// whole analysis, not for a section.
std::string field_order_text(const Analysis &a) {
    std::vector<const Section *> fielded;
    for (const Section &s : a.verdict.sections)
        if (s.kind != Kind::progressive) fielded.push_back(&s);
    if (fielded.empty()) return "";
    const bool alike = std::all_of(fielded.begin(), fielded.end(),
                                   [&](const Section *s) { return s->order == fielded.front()->order; });
    std::string text = "field order: ";
    if (alike) {
        text += field_order_name(fielded.front()->order);
    } else {
        constexpr size_t SHOWN = 12;
        for (size_t i = 0; i < fielded.size() && i < SHOWN; ++i)
            text += (i ? ", " : "") + std::to_string(fielded[i]->first) + "-" + std::to_string(fielded[i]->last) +
                    " " + field_order_name(fielded[i]->order);
        if (fielded.size() > SHOWN) text += ", ... (all in --json)";
    }
    const RepeatedFields &r = a.repeated;
    return text + "; repeated fields: neither " + std::to_string(r.neither) + ", top " + std::to_string(r.top) +
           ", bottom " + std::to_string(r.bottom) + "\n";
}

const char *cadence_name(Cadence cadence) {
    switch (cadence) {
    case Cadence::none: return "";
    case Cadence::three_two: return "3:2";
    case Cadence::two_three_three_two: return "2:3:3:2";
    }
    return "";
}

// Gives for example "0-59 pulldown 2:3:3:2 phase 2". A 3:2 cadence is not spelled out, so a
// pulldown section without a pattern in its text is not a 2:3:3:2 one; a negative phase is left
// out.
std::string section_text(const Section &s) {
    std::string text = std::to_string(s.first) + "-" + std::to_string(s.last) + " " + kind_name(s.kind);
    if (s.cadence == Cadence::two_three_three_two) text += " 2:3:3:2";
    if (s.phase >= 0) text += " phase " + std::to_string(s.phase);
    return text;
}

// Each basis for staying undecided returns its own sentence from the switch; only Basis::decided
// leaves it, for the text built below. even and uneven count the crafted pairs that tell
// something, and against counts those among them that contradict the values or labels.
std::string why_text(const Analysis &a) {
    const Why &w = a.why;
    const std::string told = count_text(w.even, "says", "say") + " even, " + std::to_string(w.uneven) + " uneven";
    switch (w.basis) {
    case Basis::nothing_measured: return "no frame has a value";
    case Basis::still: return "nothing moves: every value is near 0";
    case Basis::too_few_references:
        return frames_text(w.frames) + " keep no cadence, and only " + std::to_string(w.even + w.uneven) +
               " of their crafted pairs tell how their fields pair (" + std::to_string(3) + " needed)";
    case Basis::references_disagree:
        return frames_text(w.frames) + " keep no cadence, and their crafted pairs disagree: " + told;
    case Basis::cadence_contradicted:
        return frames_text(w.frames) + " keep a pulldown cadence in their values, but " + std::to_string(w.against) +
               " of their " + std::to_string(w.even + w.uneven) + " crafted pairs say otherwise";
    case Basis::decided: break;
    }
    std::string text = w.cadence ? "the values keep a pulldown cadence" : "the values keep no cadence";
    const int told_count = w.even + w.uneven;
    // Keeps the sentence below from reading "0 of 0". With 6 even, 4 uneven and 1 against, that
    // one says 9 of 10 crafted pairs agree.
    if (told_count == 0) return text + "; no crafted pair tells how the fields pair";
    return text + "; " + std::to_string(told_count - w.against) + " of " + std::to_string(told_count) +
           " crafted pairs agree with the frames' labels";
}

// The remainder counts runs, not frames: runs 5, 8-10 and 20 with shown 2 give "5, 8-10, ... (1
// more)".
std::string runs_text(const std::vector<FrameRange> &ranges, size_t shown) {
    std::string text;
    for (size_t i = 0; i < ranges.size() && i < shown; ++i) {
        if (i) text += ", ";
        const FrameRange &r = ranges[i];
        text += r.first == r.last ? std::to_string(r.first) : std::to_string(r.first) + "-" + std::to_string(r.last);
    }
    if (ranges.size() > shown) text += ", ... (" + std::to_string(ranges.size() - shown) + " more)";
    return text;
}

namespace {

// Runs named in a line: a dozen, as a person reads them.
constexpr size_t RUNS_SHOWN = 12;

// Frames are filtered before they are joined into runs, so a run that crosses the border of within
// is cut there: combed frames 48-52 within 50-99 give the run 50-52.
std::vector<FrameRange> combed_runs(const Analysis &a, const FrameRange &within) {
    std::vector<int> frames;
    for (int n : frames_labelled(a.combed))
        if (n >= within.first && n <= within.last) frames.push_back(n);
    return ranges_of(frames);
}

int frame_count(const std::vector<FrameRange> &runs) {
    int count = 0;
    // Both ends count, hence the + 1: runs 50-51 and 120-120 make 2 + 1 = 3 frames.
    for (const FrameRange &r : runs) count += r.last - r.first + 1;
    return count;
}

// "3 combed frames: 50-51, 120" (their runs, when few), "no combed frame".
std::string combed_count_text(const std::vector<FrameRange> &runs, bool named) {
    const int count = frame_count(runs);
    if (count == 0) return "no combed frame";
    std::string text = count_text(count, "combed frame", "combed frames");
    // The runs are named all or not at all, so this call of runs_text never shortens its list.
    if (named && runs.size() <= RUNS_SHOWN) text += ": " + runs_text(runs, RUNS_SHOWN);
    return text;
}

// What one kind of section needs: "nothing to do", "fix these frames",
// "inverse telecine, phase 2", "deinterlace".
std::string need_text(const Section &s, const std::vector<FrameRange> &runs) {
    // Only a progressive section depends on its combed runs; pulldown and combed sections are
    // treated as a whole, whichever frames show it.
    switch (s.kind) {
    case Kind::progressive: return runs.empty() ? "nothing to do" : "fix these frames";
    case Kind::pulldown: return "inverse telecine, phase " + std::to_string(s.phase);
    case Kind::combed: return "deinterlace";
    }
    return "";
}

std::string cadence_text(const Section &s) {
    return std::string(cadence_name(s.cadence)) + ", phase " + std::to_string(s.phase);
}

}  // namespace

// A verdict that one treatment answers returns from the switch. A mixed verdict, and a pulldown
// verdict with several sections, leave the switch and are listed section by section at the end.
std::string answer_text(const Analysis &a) {
    const std::vector<Section> &sections = a.verdict.sections;
    // With no frames this is 0 to -1, a range no frame falls in, so the runs come out empty.
    const FrameRange whole{0, int(a.combed.size()) - 1};
    const std::vector<FrameRange> runs = combed_runs(a, whole);
    switch (a.verdict.kind) {
    case VerdictKind::undecided: return "undecided: " + why_text(a);
    case VerdictKind::progressive:
        return runs.empty() ? "progressive: nothing to do"
                            : "progressive, " + combed_count_text(runs, true) + ": fix these frames" +
                                  (runs.size() > RUNS_SHOWN ? " (--frames lists them)" : "");
    case VerdictKind::pulldown:
        if (sections.size() == 1) {
            // Four film frames A to D fill five video frames. Held for 2, 3, 3, 2 fields they give
            // AA BB BC CC DD, one mixed frame; held for 2, 3, 2, 3 they give AA BB BC CD DD, two.
            const bool two = sections.front().cadence == Cadence::two_three_three_two;
            return "pulldown " + cadence_text(sections.front()) + ": " + need_text(sections.front(), runs) + " (" +
                   combed_count_text(runs, false) + ", " + (two ? "one" : "two") + " in every five)";
        }
        break;
    case VerdictKind::combed:
        // front() needs a combed verdict to come with at least one section.
        return "combed: " + need_text(sections.front(), runs) + " (" + combed_count_text(runs, false) + ")";
    case VerdictKind::mixed: break;
    }
    // Sections of more than one kind or cadence: each with what it needs.
    constexpr size_t SHOWN = 6;
    std::string text = std::string(verdict_name(a.verdict.kind)) + ", " + combed_count_text(runs, false) + ":";
    for (size_t i = 0; i < sections.size() && i < SHOWN; ++i) {
        const Section &s = sections[i];
        // Recomputed for this section, so that the frames to fix are its own and not the clip's.
        const std::vector<FrameRange> own = combed_runs(a, {s.first, s.last});
        text += std::string(i ? "; " : " ") + std::to_string(s.first) + "-" + std::to_string(s.last) + " " +
                kind_name(s.kind) + (s.kind == Kind::pulldown ? " " + cadence_text(s) : std::string()) + ": ";
        // A progressive section names its frames here instead of "fix these frames", as the line's
        // opening gives only their total. One frame reads "fix frame 120", several read "fix 3
        // frames: 50-51, 120".
        if (s.kind == Kind::progressive && !own.empty())
            text += "fix " + (frame_count(own) == 1 ? "frame " : count_text(frame_count(own), "frame", "frames") + ": ") +
                    runs_text(own, RUNS_SHOWN);
        else
            text += need_text(s, own);
    }
    if (sections.size() > SHOWN) text += "; ... (" + std::to_string(sections.size() - SHOWN) + " more sections)";
    return text;
}

// Must stay in step with answer_text, where a progressive verdict names the runs up to the same
// RUNS_SHOWN. With no runs there is nothing left to name, so the result is true for any verdict; a
// mixed answer counts as not naming them, even when its sections list some.
bool answer_names_every_run(const Analysis &a) {
    const std::vector<FrameRange> runs = ranges_of(frames_labelled(a.combed));
    return runs.empty() || (a.verdict.kind == VerdictKind::progressive && runs.size() <= RUNS_SHOWN);
}

// Builds the summary line by line: verdict, why, sections, field order, unlike frames, suggestion.
// Each part brings its own newline, so one that has nothing to say leaves no blank line.
std::string summary_text(const Analysis &a) {
    std::string text = "verdict: " + answer_text(a) + "\n";
    const std::vector<Section> &sections = a.verdict.sections;
    const Suggestion &s = a.suggested;
    // An undecided answer already contains the why text, which would otherwise appear twice.
    if (a.verdict.kind != VerdictKind::undecided) text += "why: " + why_text(a) + "\n";
    if (!sections.empty()) {
        constexpr size_t SHOWN = 12;
        text += "sections:";
        for (size_t i = 0; i < sections.size() && i < SHOWN; ++i) {
            text += i ? ", " : " ";
            text += section_text(sections[i]);
        }
        if (sections.size() > SHOWN)
            text += ", ... (" + std::to_string(sections.size() - SHOWN) + " more, all in --json)";
        text += "\n";
    }
    text += field_order_text(a);
    if (!a.unlike.empty()) {
        constexpr size_t SHOWN = 20;
        text += "unlike their section (by their crafted pairs):";
        for (size_t i = 0; i < a.unlike.size() && i < SHOWN; ++i) {
            const int n = a.unlike[i];
            // unlike holds frame numbers, which index uneven directly. The label is tested for
            // presence before it is read.
            text += " " + std::to_string(n) + (a.uneven[size_t(n)] && *a.uneven[size_t(n)] ? " uneven" : " even");
            // No comma after the last frame shown: the line ends there, or the note below brings
            // its own comma.
            if (i + 1 < a.unlike.size() && i + 1 < SHOWN) text += ",";
        }
        if (a.unlike.size() > SHOWN) text += ", ... (" + std::to_string(a.unlike.size() - SHOWN) + " more)";
        text += "\n";
    }
    if (s.found) {
        // True when the threshold separates the two groups completely. Only then are the distances
        // to them given below, since an overlap could make one negative.
        const bool parted = s.wrong_stops == 0 && s.missed == 0;
        text += "suggested: gain " + std::to_string(s.gain) + ", threshold " + std::to_string(s.threshold);
        // What a scan at them stops at, when that is the whole story.
        if (a.verdict.kind == VerdictKind::progressive && s.wrong_stops == 0 && a.unlike.empty())
            text += ", no frame over";
        else if (a.verdict.kind == VerdictKind::combed && s.missed == 0 && a.unlike.empty())
            text += ", every frame over, as interlaced video is";
        text += std::string(" (") +
                (s.has_low ? "even pairs " + range_text(s.low) : std::string("no even pair")) + ", " +
                (s.has_high ? "uneven pairs " + range_text(s.high) : std::string("no uneven pair")) + " at that gain";
        // With even pairs up to 14, threshold 20 and uneven pairs from 31, this says 6 above the
        // one group and 11 below the other.
        if (parted && s.has_low && s.has_high)
            text += ": the threshold is " + std::to_string(s.threshold - s.low.max) + " above the one group and " +
                    std::to_string(s.high.min - s.threshold) + " below the other";
        // The margin is judged in the analysis, which sets thin; the rule is only put into words
        // here, so the two have to agree.
        if (s.thin) text += "; a thin margin: the values just under and just over it are less than 1.5 times or three steps apart";
        text += "; expected wrong stops: " + std::to_string(s.wrong_stops);
        // Wrong stops are stated even when 0, missed pairs only when there are some.
        if (s.missed) text += ", and " + count_text(s.missed, "uneven pair", "uneven pairs") + " under it";
        text += ")\n";
        if (s.gain == 0)
            text += "gain 0 is where the plug-in starts, below the slider's 1 to 12: set only the threshold; a gain "
                    "slider once moved cannot go back to 0 until the filter is added afresh\n";
    } else if (a.groups == Groups::undecided || a.groups == Groups::none || a.why.basis == Basis::still) {
        // Here the groups are unsettled or nothing moves, so the analysis's own reason explains
        // the absence. In the remaining case the groups are known but no threshold was found for
        // them.
        text += "suggested: none: " + why_text(a) + "\n";
    } else {
        text += "suggested: none: no threshold within the slider\n";
    }
    return text;
}

// Unlike the overload for a single range, this writes one line for each range and always both
// ends, so frame 120 alone is "120-120". No ranges give an empty string.
std::string frames_text(const std::vector<FrameRange> &ranges) {
    std::string text;
    for (const FrameRange &r : ranges) text += std::to_string(r.first) + "-" + std::to_string(r.last) + "\n";
    return text;
}

std::string csv_header() { return "frame,value\n"; }

// A frame without a value keeps its row with an empty second field: "0," is no value, while "5,0"
// is a measured 0.
std::string csv_row(int frame, const std::optional<int> &value) {
    return std::to_string(frame) + "," + (value ? std::to_string(*value) : "") + "\n";
}
