// From a clip's values to answers: the frames over a threshold and their runs,
// the two sliders that separate the frames whose fields pair unevenly with
// their predecessor from the others, and the clip's kind, section by section.
// Portable: plain values in, plain structs out.
//
// The values are those the plug-in shows at gain 12, the finest scale: the
// plug-in shifts one non-negative difference right by 16 - gain, so the value
// at any lower gain g is the gain-12 value shifted right by 12 - g, exactly.
#pragma once

#include <optional>
#include <string>
#include <vector>

// One value per frame; none where the plug-in has none (frame 0, failures).
using Values = std::vector<std::optional<int>>;

constexpr int FINE_GAIN = 12;

// The value the plug-in shows at gain (0 .. 12) for a gain-12 value.
int value_at_gain(int fine, int gain);
// Every value at gain.
Values values_at_gain(const Values &fine, int gain);

struct ValueRange {
    int min = 0, max = 0;
    bool operator==(const ValueRange &) const = default;
};

struct FrameRange {
    int first = 0, last = 0;
    bool operator==(const FrameRange &) const = default;
};

// The frames whose value exceeds threshold, in order.
std::vector<int> frames_over(const Values &values, int threshold);
// Those frames as runs of consecutive frames.
std::vector<FrameRange> ranges_of(const std::vector<int> &frames);
// An expression for ffmpeg's select filter that is true exactly for those
// frames (n counts from 0): "between(n,2,4)+eq(n,7)", "0" for none; more
// terms as a sum of parenthesised halves, "eq(n,1)+(eq(n,3)+eq(n,5))".
// Quoted with single quotes, so that `-vf "select=EXPR"` keeps its commas.
std::string select_expression(const std::vector<FrameRange> &ranges);

// Crafted pairs measured through the plug-in at gain 12, luma only (the
// subsampled colour is shared by the rows of both fields): pair is frame n - 1
// then frame n; crafted is frame n - 1 then frame n's top field woven with
// frame n - 1's bottom field, or the same with the fields' roles swapped,
// whichever scores lower. One of such a crafted pair's weaves is frame n - 1
// itself, the other two fields of different moments: for progressive content
// it scores what an uneven pair scores at the clip's own motion, far above the
// frame's own pair; for interlaced content, whose frames are already woven
// from two moments, both weaves of one of the two are one field apart, alike,
// and it scores far below the frame's own pair.
struct Reference {
    int frame = 0;
    int pair = 0;
    int crafted = 0;
};

// The frames worth a crafted pair: count of them at evenly spaced ranks of
// value, and one on each side of each of the three widest gaps between
// values at least 1.5 times apart and of the three widest narrower ones.
std::vector<int> reference_frames(const Values &fine, int count = 9);

// Sliders the clip itself suggests.
struct Suggestion {
    bool found = false;
    int gain = 0, threshold = 0;
    ValueRange low, high;  // the even and the uneven pairs' values at that gain
    // The groups part by less than a clean split's 1.5 times and three steps
    // at every gain within the slider: the threshold still separates them.
    bool thin = false;
};

struct Section {
    int first = 0, last = 0;
    std::string kind;  // "progressive", "pulldown" or "combed"
    int phase = -1;    // pulldown: n mod 5 of the first of its three frames over; else -1
    bool operator==(const Section &) const = default;
};

struct Verdict {
    // "progressive", "pulldown", "combed", "mixed", or "undecided" when the
    // values cannot tell (nothing measured, or the reference could not decide).
    std::string kind;
    std::vector<Section> sections;
};

struct Analysis {
    // What the values are: "split" (two groups), "even" (all low: progressive
    // or still), "uneven" (all high: combed throughout), "undecided", "none".
    std::string groups;
    std::string why;  // one line: how that was decided, or why it could not be
    // At gain 12: the two groups (the reference stands in for the one the
    // clip lacks), and the threshold between them; valid unless undecided.
    bool levels = false;
    ValueRange low, high;
    int fine_threshold = 0;
    Suggestion suggested;
    Verdict verdict;
};

// Decides from the gain-12 values and the crafted pairs measured for
// reference_frames(fine); references_measured is false when they could not
// be measured at all (a clip read in one pass).
Analysis analyse(const Values &fine, const std::vector<Reference> &references,
                 bool references_measured = true);

// The sections of a clip from whether each frame is over (frame 0 and frames
// without a value count for every kind): the cheapest description as runs of
// one kind and phase, where each frame that disagrees with its section costs
// 1 and each change of kind or phase costs SECTION_CHANGE_COST.
constexpr int SECTION_CHANGE_COST = 3;
std::vector<Section> sections_of(const std::vector<std::optional<bool>> &over);
// The clip's kind from its sections.
std::string kind_of(const std::vector<Section> &sections);
