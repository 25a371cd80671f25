// From a clip's values to answers: the frames over a threshold and their runs,
// the clip's kind section by section with a label for every frame (whether its
// fields pair unevenly with its predecessor's), and the two sliders whose scan
// stops at the frames so labelled. Portable: plain values in, plain structs
// out, enums for every decision (the words are the report's).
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
constexpr int SLIDER_MAX = 256;  // the threshold slider's top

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

// Crafted pairs as the plug-in's metric measures them at gain 12, luma only (colour
// can weigh more than the luma's stripes): pair is frame n - 1 then frame n;
// crafted is frame n - 1 then frame n's top field woven with frame n - 1's
// bottom field, or the same with the fields' roles swapped, whichever scores
// lower. One of such a crafted pair's weaves is frame n - 1 itself, the other
// two fields of different moments: for progressive content it scores what an
// uneven pair scores at the clip's own motion, far above the frame's own pair;
// for interlaced content, whose frames are already woven from two moments,
// both weaves of one of the two are one field apart, alike, and it scores far
// below the frame's own pair. So each crafted pair tells, for its own frame,
// whether that frame pairs evenly or unevenly with its predecessor.
struct Reference {
    int frame = 0;
    int pair = 0;
    int crafted = 0;
    // The two crafted pairs apart: frame n's top field woven with frame
    // n - 1's bottom field (the fields in their order when the top comes
    // first), and frame n's bottom field with frame n - 1's top field. For
    // interlaced content, whose frames' own fields are one field apart, the
    // weave of the fields in their order scores like frame n - 1 itself, the
    // lower of the two; so does it for the first combed frame of a pulldown
    // group, whose predecessor is a clean frame. 0 where not measured.
    int top_first = 0, bottom_first = 0;
};

// Picks, as the values come frame by frame, the frames worth a crafted pair,
// so that a clip read once has them measured while its frames are in hand:
// runs of REFERENCE_RUN consecutive frames (one of every phase of a cadence),
// the first at frame 1, each next one starting 1/REFERENCE_GROWTH of the
// frames so far after the one before, at least a run's length and at most
// REFERENCE_SPACING frames (every frame up to 25, 17 runs in 300 frames, 22 in
// 1000, then one in 200 frames); and every frame whose value moves (at least INFORMATIVE) and is
// among the REFERENCE_EXTREMES highest or lowest of those so far, where frames
// unlike their neighbours hide. Each crafted pair costs a worker thread a
// copy of two frames' luma and one pass over it (host/answers/reference.h).
constexpr int REFERENCE_RUN = 5, REFERENCE_GROWTH = 4, REFERENCE_SPACING = 200, REFERENCE_EXTREMES = 8;
constexpr int INFORMATIVE = 64;
class ReferencePicker {
public:
    // Frame n's gain-12 value, for n = 0, 1, 2, ... in turn: whether it gets a crafted pair.
    bool pick(int n, const std::optional<int> &fine);

private:
    int run_start_ = 1;
    std::vector<int> highest_, lowest_;  // ascending, at most REFERENCE_EXTREMES each
};

// The frames a ReferencePicker picks of a clip's values, in order.
std::vector<int> reference_frames(const Values &fine);

// How a run of frames is made, as the values show it.
enum class Kind { progressive, pulldown, combed };
enum class Cadence { none, three_two, two_three_three_two };

// Which field of a frame shows the earlier moment, as the crafted pairs tell.
enum class FieldOrder { unknown, top_first, bottom_first };

struct Section {
    int first = 0, last = 0;
    Kind kind = Kind::progressive;
    Cadence cadence = Cadence::none;  // pulldown: 3:2 or 2:3:3:2
    // Pulldown: n mod 5 of the first of its frames over (three in five for
    // 3:2, two for 2:3:3:2); else -1.
    int phase = -1;
    // Combed and pulldown: the field order, from the crafted pairs of its
    // combed frames that follow a frame of the same kind (combed) or a clean
    // one (pulldown); unknown for progressive sections and where too few tell.
    FieldOrder order = FieldOrder::unknown;
    bool operator==(const Section &) const = default;
};

// Whether a section of this kind marks frame n as pairing unevenly.
bool marks_uneven(const Section &section, int n);

enum class VerdictKind { undecided, progressive, pulldown, combed, mixed };

// What the labels are: both kinds, all even, all uneven, or none (undecided,
// or nothing measured).
enum class Groups { none, undecided, even, uneven, split };

// How the verdict was reached, or why not.
enum class Basis {
    nothing_measured,      // no frame has a value
    still,                 // every value near 0: nothing moves
    decided,               // the cadence and the crafted pairs agree
    too_few_references,    // a section with no cadence, too few of whose crafted pairs tell
    references_disagree,   // a section with no cadence whose crafted pairs disagree
    cadence_contradicted,  // a pulldown section most of whose crafted pairs say otherwise
};

struct Why {
    Basis basis = Basis::nothing_measured;
    // The section the reason is about (decided: the whole clip).
    FrameRange frames;
    // Its crafted pairs that tell: those that say even, those that say
    // uneven, and how many of them contradict the verdict's labels.
    int even = 0, uneven = 0, against = 0;
    // Pulldown found by its cadence in the values (decided).
    bool cadence = false;
};

// Sliders whose scan stops at the frames the verdict labels uneven, as near
// as any gain and threshold within the sliders come.
struct Suggestion {
    bool found = false;
    int gain = 0, threshold = 0;
    // At that gain: the values the verdict labels even and uneven (a
    // reference level stands in for a group the clip lacks).
    ValueRange low, high;
    // The values just below and just above the threshold part by less than
    // 1.5 times and three steps: on another clip of the same kind, such a
    // threshold may stop at a few frames too many or too few.
    bool thin = false;
    // Whether the clip, or a reference standing in, shows each group on its
    // side of the threshold (a clip of one group may show no other).
    bool has_low = true, has_high = true;
    // Against the labels: frames over it labelled even (stops expected to be
    // wrong) and frames labelled uneven under it (frames it misses).
    int wrong_stops = 0, missed = 0;
};

// Frames whose top or bottom field repeats the same field of the frame
// before, as ffmpeg's idet counts them: in a pulldown section of known field
// order, the first frame over of each group repeats its earlier field and
// the last frame over its later one; every other labelled frame, neither.
struct RepeatedFields {
    int neither = 0, top = 0, bottom = 0;
    bool operator==(const RepeatedFields &) const = default;
};

struct Verdict {
    VerdictKind kind = VerdictKind::undecided;
    std::vector<Section> sections;
};

struct Analysis {
    Groups groups = Groups::none;
    Why why;
    // At gain 12: the labelled groups' values (a reference stands in for the
    // group the clip lacks); valid when levels is set.
    bool levels = false;
    ValueRange low, high;
    Suggestion suggested;
    Verdict verdict;
    // The verdict's label of every frame: true where its fields pair
    // unevenly with its predecessor's; none without a value or a verdict.
    std::vector<std::optional<bool>> uneven;
    // Frames labelled against their section's mark: in a section with no
    // cadence, those whose own crafted pair says plainly otherwise.
    std::vector<int> unlike;
    // Frames a section marks uneven whose value is under the clip's floor
    // (1/64 of its 90th percentile, at least 16) and whose crafted pair does
    // not say uneven: they do not move, and are labelled even.
    std::vector<int> still;
    RepeatedFields repeated;
    // Whether each frame's own two fields show two moments (combed), as the
    // verdict's sections and labels decide it: none without a verdict.
    std::vector<std::optional<bool>> combed;
};

// Decides from the gain-12 values and the crafted pairs measured for the
// frames a ReferencePicker picks of them.
Analysis analyse(const Values &fine, const std::vector<Reference> &references);

// The frames whose own fields show two moments, from the sections and the
// labels (uneven: each frame's label; floor: values under it do not move).
// A pair's value compares a frame with its predecessor, so a combed frame
// and the clean one after it both pair unevenly: of a run of such frames the
// last is clean when the frame after it pairs evenly while moving; in 3:2
// pulldown the first two of the three over are combed, in 2:3:3:2 the first
// of the two, each as far as its pair (the second's: the next pair) moves;
// a frame that does not move right before frames that do is taken for the
// first after a cut (where both weaves of its pair span two scenes and
// differ little), combed when the section after it says so.
std::vector<std::optional<bool>> combed_of(const Values &fine, const std::vector<Section> &sections,
                                           const std::vector<std::optional<bool>> &uneven, double floor);

// The frames a list of labels says true for, in order.
std::vector<int> frames_labelled(const std::vector<std::optional<bool>> &labels);

// The suggested threshold at one gain, for a gain set by hand: as analyse
// chose analysis.suggested, from the same values and crafted pairs; none
// where analyse found none.
Suggestion suggest_at_gain(const Values &fine, const std::vector<Reference> &references, const Analysis &analysis,
                           int gain);

// The clip's kind from its sections.
VerdictKind kind_of(const std::vector<Section> &sections);
