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

// Crafted pairs measured through the plug-in at gain 12, luma only (colour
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
};

// The frames worth a crafted pair, of those with a value: every frame of a clip of up to
// REFERENCE_ALL frames after frame 0; in a longer one, runs of five
// consecutive frames (one of every phase of a cadence) spread evenly over
// the clip, REFERENCE_RUNS of them or one in REFERENCE_SPACING frames,
// whichever is more; and the frames of the eight highest and eight lowest
// values that move, where frames unlike their neighbours hide. Each crafted
// pair costs three renders and a frame or two read again: at 1080p about as
// much as measuring ten frames.
constexpr int REFERENCE_RUN = 5, REFERENCE_RUNS = 12, REFERENCE_SPACING = 200, REFERENCE_ALL = 80;
std::vector<int> reference_frames(const Values &fine);

// How a run of frames is made, as the values show it.
enum class Kind { progressive, pulldown, combed };
enum class Cadence { none, three_two, two_three_three_two };

struct Section {
    int first = 0, last = 0;
    Kind kind = Kind::progressive;
    Cadence cadence = Cadence::none;  // pulldown: 3:2 or 2:3:3:2
    // Pulldown: n mod 5 of the first of its frames over (three in five for
    // 3:2, two for 2:3:3:2); else -1.
    int phase = -1;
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
    one_pass,              // a section with no cadence, and no crafted pairs from a one-pass read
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
};

// Decides from the gain-12 values and the crafted pairs measured for
// reference_frames(fine); references_measured is false when they could not
// be measured at all (a clip read in one pass).
Analysis analyse(const Values &fine, const std::vector<Reference> &references,
                 bool references_measured = true);

// The clip's kind from its sections.
VerdictKind kind_of(const std::vector<Section> &sections);
