// The crafted pairs of a report's references, measured in one session beside
// the clip's from the images it hands over, against pairs built as six whole
// frames and shown in a session of their own each; and what happens when the
// plug-in does not measure.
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

std::string module_beside_test(const char *name) {
    char path[MAX_PATH];
    std::string program(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    return program.substr(0, program.find_last_of("\\/") + 1) + name;
}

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

// Through the real plug-in: the same values, frame for frame, as six whole
// frames in a session of their own give; runs of consecutive frames (whose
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
        const std::vector<Reference> want = six_frame_references(*c.clip, {}, c.frames);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(entries(crafted_references(*c.clip, {}, c.frames, c.pitch)), entries(want));
    }
}

// Through a plug-in that fails some renders and shows no value on others: a
// frame any of whose three pairs is not measured is left out, as in a session
// of its own; a title left from an earlier pair never stands in for a value.
TEST(CraftedPairs, LeaveOutWhatThePluginDoesNotMeasure) {
    HostOptions probe;
    probe.module_path = module_beside_test("probe.auf");
    // The first pixel's luma chooses (mod 3): 0 measured, 1 failed, 2 no title.
    // The pair and the first crafted pair render frame n, the second frame n - 1.
    auto clip = noise_clip(8, 16, 8, {0, 3, 1, 6, 2, 9, 12, 15});
    const std::vector<int> frames{1, 2, 3, 4, 5, 6, 7};
    // The plain way takes frame 5 too: its last render shows no value, and the
    // title it reads is still the one before.
    std::vector<Reference> want;
    for (const Reference &r : six_frame_references(*clip, probe, frames))
        if (r.frame == 1 || r.frame >= 6) want.push_back(r);
    ASSERT_EQ(want.size(), 3u);
    EXPECT_EQ(entries(crafted_references(*clip, probe, frames)), entries(want));
    EXPECT_TRUE(crafted_references(*clip, probe, {2, 4}).empty());
}

}  // namespace
