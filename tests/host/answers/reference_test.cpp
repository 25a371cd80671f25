// The crafted pairs of a report's references, measured by the host from the
// images a session hands over, against pairs built as six whole frames and
// shown through the plug-in in a session of their own each.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/answers/reference.h"
#include "tests/common/crafted_pairs.h"

namespace {

// The pairs built the plain way: frames n - 1 and n read whole, colour left
// out, the two woven pictures made by copying rows, and the six frames shown
// in a session of their own on a memory clip.
std::vector<Reference> six_frame_references(Clip &clip, const HostOptions &options,
                                            const std::vector<int> &frames) {
    const int w = clip.width(), h = clip.height();
    std::vector<Reference> out;
    for (int n : frames) {
        if (n < 1 || n >= clip.frame_count()) continue;
        std::vector<PIXEL_YC> before(size_t(w) * h), frame(size_t(w) * h);
        clip.read_frame(n - 1, before.data(), w);
        clip.read_frame(n, frame.data(), w);
        for (std::vector<PIXEL_YC> *f : {&before, &frame})
            for (PIXEL_YC &p : *f) p.cb = p.cr = 0;
        std::vector<PIXEL_YC> odd_from_before = frame, even_from_before = frame;
        for (int row = 0; row < h; ++row)
            std::copy_n(before.begin() + ptrdiff_t(row) * w, w,
                        (row % 2 ? odd_from_before : even_from_before).begin() + ptrdiff_t(row) * w);
        Host session(make_memory_clip("six frames", w, h,
                                      {before, frame, before, odd_from_before, before, even_from_before}),
                     options);
        session.set_track(1, FINE_GAIN);
        int values[3];
        bool measured = true;
        for (int i = 0; i < 3 && measured; ++i) {
            session.show_frame(2 * i + 1);
            measured = session.last_result() && title_value(session.title(), values[i]);
        }
        if (measured) out.push_back({n, values[0], std::min(values[1], values[2]), values[1], values[2]});
    }
    return out;
}

std::vector<std::tuple<int, int, int, int, int>> entries(const std::vector<Reference> &refs) {
    std::vector<std::tuple<int, int, int, int, int>> out;
    for (const Reference &r : refs) out.emplace_back(r.frame, r.pair, r.crafted, r.top_first, r.bottom_first);
    return out;
}

// Colour and luma that differ in every sample from frame to frame and row to
// row, so that a sample taken from the wrong frame, row or plane shows.
std::unique_ptr<Clip> noise_clip(int frames, int w, int h, const std::vector<short> &first_luma = {}) {
    std::vector<std::vector<PIXEL_YC>> out;
    for (int n = 0; n < frames; ++n) {
        std::vector<PIXEL_YC> f(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned v = (unsigned(n + 1) * 2654435761u) ^ (unsigned(x) * 40503u) ^ (unsigned(y) * 9973u);
                f[size_t(y) * w + x] = {short((v >> 4) % 4097), short(int(v >> 12 & 4095) - 2048),
                                        short(int(v >> 20 & 4095) - 2048)};
            }
        if (size_t(n) < first_luma.size()) f[0].y = first_luma[size_t(n)];
        out.push_back(std::move(f));
    }
    return make_memory_clip("noise", w, h, std::move(out));
}

// The same values, frame for frame, in frame order, as six whole frames
// shown through the real plug-in in a session of their own give; runs of consecutive frames (whose
// frame n - 1 is the pair before's frame n), frames out of range and repeated
// ones as those do, whatever the pitch of the images handed over.
TEST(CraftedPairs, SameValuesAsSixFrameSessions) {
    std::vector<int> every;
    for (int n = 0; n <= 60; ++n) every.push_back(n);
    struct Case {
        const char *name;
        std::unique_ptr<Clip> clip;
        int pitch;
        std::vector<int> frames;
    };
    Case cases[] = {
        {"the sample, every frame", make_sample_clip(), 0, every},
        {"ffmpeg's pulldown in 4:2:2, some frames twice",
         open_clip(std::string(VELTHANE_TEST_CLIPS) + "/telecine-yuv422p.y4m"), 0, {61, 2, 3, 2, 40, 4, 0, 62, 17, 18}},
        {"odd size, wider pitch", noise_clip(5, 37, 23), 61, {4, 1, -3, 2, 3, 5, 3}},
        {"one row", noise_clip(3, 16, 1), 0, {1, 2}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Reference> want = six_frame_references(*c.clip, {}, c.frames);
        ASSERT_FALSE(want.empty());
        std::stable_sort(want.begin(), want.end(), [](const Reference &a, const Reference &b) { return a.frame < b.frame; });
        EXPECT_EQ(entries(crafted_references(*c.clip, c.frames, c.pitch)), entries(want));
    }
}

// However many pairs are queued at once and however they go to the workers,
// each is what its frames give measured alone (a clip of 40 frames, every
// frame twice, a run, then frames far apart); and a CraftedPairs that goes
// with pairs still queued, as an interrupted run's does, stops its workers
// without measuring them.
TEST(CraftedPairs, ManyAtOnceAndStoppedHalfway) {
    auto clip = noise_clip(40, 64, 48);
    std::vector<int> frames;
    for (int n = 1; n < 40; ++n) frames.insert(frames.end(), {n, n});
    for (int n = 39; n >= 1; n -= 7) frames.push_back(n);
    std::vector<Reference> want;
    for (int n : frames) want.push_back(crafted_references(*clip, {n}).at(0));
    std::stable_sort(want.begin(), want.end(), [](const Reference &a, const Reference &b) { return a.frame < b.frame; });
    EXPECT_EQ(entries(crafted_references(*clip, frames)), entries(want));

    std::vector<PIXEL_YC> before(size_t(64) * 48), frame(before.size());
    clip->read_frame(0, before.data(), 64);
    clip->read_frame(1, frame.data(), 64);
    {
        CraftedPairs crafted(64, 48);
        for (int i = 0; i < 200; ++i) crafted.measure(1 + i % 2, before.data(), frame.data(), 64);
    }
}

}  // namespace
