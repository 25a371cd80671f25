// Crafted pairs measured through the real plug-in as a session shows a clip:
// what an uneven pair of the clip's own content and motion scores (see
// Reference in host/answers/analysis.h).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "host/answers/analysis.h"
#include "host/session/host.h"

// A second session of the plug-in beside a clip's own, which measures, for a
// frame n the clip's session has just shown, with the colour left out:
// frame n - 1 followed by frame n, then by the picture woven from frame n's
// top field (its even rows) and frame n - 1's bottom field (its odd rows),
// then by the picture woven the other way round; at gain 12, the values the
// plug-in's title shows. The two frames are taken from the images the clip's
// session holds right after showing frame n, so nothing is read again and a
// stream read in one pass has its crafted pairs as a file has.
//
// Its clip is six frames held in four images (frame n - 1 shown as frames
// 0, 2 and 4, frame n as 1, the two weaves as 3 and 5), which it serves in
// place; in a run of consecutive frames, each pair composes only frame n's
// rows (reference.cpp says how). Where four images would take more than 768
// MiB (frames over 2^25 pixels), three: the second weave replaces the first. This session resets the
// module's navigation as it starts (GetFilterTable) and then only renders,
// which leaves the titles what a session of their own would show
// (reference.cpp says why).
class CraftedPairs {
public:
    // For frames of width x height, through the module options name.
    CraftedPairs(int width, int height, const HostOptions &options);
    ~CraftedPairs();
    CraftedPairs(const CraftedPairs &) = delete;
    CraftedPairs &operator=(const CraftedPairs &) = delete;

    // Frame n's crafted pairs from the images of frames n - 1 and n, rows
    // pitch pixels apart; none when the plug-in does not measure one of the
    // three (a render that fails or shows no value).
    std::optional<Reference> measure(int n, const PIXEL_YC *before, const PIXEL_YC *frame, int pitch);

    // After host, the clip's own session, has shown frame n (gain-12 value
    // fine): measures its crafted pairs into references() when the picker picks it.
    void frame_shown(Host &host, int n, const std::optional<int> &fine);
    const std::vector<Reference> &references() const { return references_; }

private:
    class Frames;
    Frames *frames_;  // owned by session_
    std::unique_ptr<Host> session_;
    ReferencePicker picker_;
    std::vector<Reference> references_;
};
