#include "host/reference.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace {

// frame with the rows of parity (0: even, the top field; 1: odd) from other.
std::vector<PIXEL_YC> woven(std::vector<PIXEL_YC> frame, const std::vector<PIXEL_YC> &other, int parity,
                            int w, int h) {
    for (int row = parity; row < h; row += 2) {
        const auto at = std::ptrdiff_t(std::int64_t(row) * w);
        std::copy(other.begin() + at, other.begin() + at + w, frame.begin() + at);
    }
    return frame;
}

}  // namespace

std::vector<Reference> measure_references(Clip &clip, const HostOptions &options,
                                          const std::vector<int> &frames) {
    const int w = clip.width(), h = clip.height();
    const size_t pixels = size_t(std::int64_t(w) * h);
    std::vector<Reference> out;
    for (int n : frames) {
        if (n < 1 || n >= clip.frame_count()) continue;
        std::vector<PIXEL_YC> before(pixels), frame(pixels);
        clip.read_frame(n - 1, before.data(), w);
        clip.read_frame(n, frame.data(), w);
        // Luma only: subsampled chroma is shared by rows of both fields, so
        // it would not weave as the fields do.
        for (std::vector<PIXEL_YC> *f : {&before, &frame})
            for (PIXEL_YC &p : *f) p.cb = p.cr = 0;
        // The frame's own pair, then frame n's top field with frame n - 1's
        // bottom field and the other way round: for interlaced video of either
        // field order one of the two is two fields one field apart, like frame
        // n - 1 itself.
        std::vector<std::vector<PIXEL_YC>> pairs;
        pairs.push_back(before);
        pairs.push_back(frame);
        pairs.push_back(before);
        pairs.push_back(woven(frame, before, 1, w, h));
        pairs.push_back(before);
        pairs.push_back(woven(std::move(frame), before, 0, w, h));
        before = {};
        Host session(make_memory_clip("crafted pairs for frame " + std::to_string(n), w, h, std::move(pairs)),
                     options);
        session.set_track(1, FINE_GAIN);
        int values[3];
        bool measured = true;
        for (int i = 0; i < 3 && measured; ++i) {
            session.show_frame(2 * i + 1);
            measured = session.last_result() && title_value(session.title(), values[i]);
        }
        if (measured) out.push_back({n, values[0], std::min(values[1], values[2])});
    }
    return out;
}
