// Crafted pairs of a clip's frames, as a report measures them while it shows
// the clip: frames n - 1 and n read whole and handed to CraftedPairs.
#pragma once

#include <deque>
#include <vector>

#include "host/answers/reference.h"

// Those measured of frames (each n with 1 <= n < the frame count, in the
// order given), in frame order, the images rows pitch pixels apart (0: the
// clip's width).
inline std::vector<Reference> crafted_references(Clip &clip, const std::vector<int> &frames, int pitch = 0) {
    if (pitch <= 0) pitch = clip.width();
    std::deque<std::vector<PIXEL_YC>> images;  // each as it is until the pairs are measured
    CraftedPairs crafted(clip.width(), clip.height());
    for (int n : frames) {
        if (n < 1 || n >= clip.frame_count()) continue;
        std::vector<PIXEL_YC> &before = images.emplace_back(size_t(pitch) * clip.height());
        std::vector<PIXEL_YC> &frame = images.emplace_back(before.size());
        clip.read_frame(n - 1, before.data(), pitch);
        clip.read_frame(n, frame.data(), pitch);
        crafted.measure(n, before.data(), frame.data(), pitch);
    }
    return crafted.references();
}
