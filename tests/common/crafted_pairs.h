// Crafted pairs of a clip's frames, as a report measures them while it shows
// the clip: frames n - 1 and n read whole and handed to CraftedPairs.
#pragma once

#include <vector>

#include "host/answers/reference.h"

// Those measured of frames (each n with 1 <= n < the frame count, in the
// order given), the images rows pitch pixels apart (0: the clip's width).
inline std::vector<Reference> crafted_references(Clip &clip, const HostOptions &options,
                                                 const std::vector<int> &frames, int pitch = 0) {
    if (pitch <= 0) pitch = clip.width();
    CraftedPairs crafted(clip.width(), clip.height(), options);
    std::vector<PIXEL_YC> before(size_t(pitch) * clip.height()), frame(before.size());
    std::vector<Reference> out;
    for (int n : frames) {
        if (n < 1 || n >= clip.frame_count()) continue;
        clip.read_frame(n - 1, before.data(), pitch);
        clip.read_frame(n, frame.data(), pitch);
        if (auto r = crafted.measure(n, before.data(), frame.data(), pitch)) out.push_back(*r);
    }
    return out;
}
