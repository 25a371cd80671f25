// Geometry a host may send, and reads kept inside the image: the real plug-in
// driven through the host, with images whose every page that holds no pixel a
// plug-in may read cannot be read at all. A stray read faults there instead of
// going unnoticed. The kernels themselves meet the same guards in
// tests/metric/.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/session/host.h"
#include "measure/comb_kernels.h"
#include "tests/common/comb_harness.h"
#include "tests/common/fatal_fault.h"
#include "tests/common/session.h"

namespace {

// A row of 2048 pixels is exactly three 4 KiB pages: with at most 682 pixels
// a row, whole pages of padding lie between the rows.
constexpr int PAGE_PITCH = 2048;

// ---- the plug-in, through the host -------------------------------------------

// n frames of w x h pixels made on demand from a seed: samples in the nominal
// ranges, or over the whole 16-bit range.
class PatternClip final : public Clip {
public:
    PatternClip(int w, int h, int n, uint64_t seed, bool full_range = false)
        : Clip("pattern", w, h, n), seed_(seed), full_range_(full_range) {}

    void read_frame(int n, PIXEL_YC *dst, int pitch) override {
        for (int y = 0; y < height(); ++y) {
            Rng rng{seed_ ^ (uint64_t(n) << 40) ^ uint64_t(y) * 0x9E3779B97F4A7C15ull};
            PIXEL_YC *row = dst + std::ptrdiff_t(y) * pitch;
            for (int x = 0; x < width(); ++x) {
                const uint64_t r = rng.next();
                if (full_range_)
                    row[x] = {short(r), short(r >> 16), short(r >> 32)};
                else
                    row[x] = {short(r % 4097), short(int(r >> 16 & 4095) - 2048),
                              short(int(r >> 32 & 4095) - 2048)};
            }
        }
    }

private:
    uint64_t seed_;
    bool full_range_;
};

// The value the plug-in should show for frame n of clip against frame n - 1,
// computed here with the reference.
int expected_value(Clip &clip, int n, int pitch, int gain) {
    const int w = clip.width(), h = clip.height();
    std::vector<PIXEL_YC> cur(std::max<size_t>(size_t(pitch) * h, 1)), prev(cur.size());
    clip.read_frame(n, cur.data(), pitch);
    clip.read_frame(n - 1, prev.data(), pitch);
    return comb_difference_ref(cur.data(), prev.data(), h, pitch, w, gain);
}

std::unique_ptr<Host> guarded_session(std::unique_ptr<Clip> clip, int pitch) {
    HostOptions options;
    options.pitch = pitch;
    options.guarded_images = true;
    return std::make_unique<Host>(std::move(clip), options);
}

std::string geometry_name(int w, int h, int pitch) {
    return std::to_string(w) + " x " + std::to_string(h) + ", pitch " + std::to_string(pitch);
}

DWORD protection(const void *address) {
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(address, &info, sizeof info) ? info.Protect : 0;
}

// The host's guarded images are what the tests below rely on: the image ends
// where an unreadable page begins, the pixels of rows 1 .. h - 1 are
// read-only, and every whole page holding none of them (row 0, padding) may
// not be read.
TEST(PluginGeometry, HostGuardsItsImages) {
    struct Geometry {
        int w, h, pitch;
        bool row_zero_unreadable;  // row 0 and each row's padding fill whole pages
    };
    const Geometry cases[] = {
        {5, 9, 5, false}, {7, 6, 9, false}, {682, 9, PAGE_PITCH, true}, {100, 10, PAGE_PITCH, true},
        {8, 0, 8, true},  {0, 9, 4, true}};
    for (const Geometry &g : cases) {
        SCOPED_TRACE(geometry_name(g.w, g.h, g.pitch));
        auto host = guarded_session(std::make_unique<PatternClip>(g.w, g.h, 2, 1), g.pitch);
        FILTER &fp = host->filter();
        ASSERT_TRUE(fp.exfunc->set_ycp_filtering_cache_size(&fp, g.pitch, g.h, 2, 0));
        const PIXEL_YC *image =
            fp.exfunc->get_ycp_filtering_cache_ex(&fp, host.get(), 1, nullptr, nullptr);
        ASSERT_NE(image, nullptr);
        const size_t size = g.h > 0 ? size_t(g.h - 1) * g.pitch + g.w : 0;
        EXPECT_EQ(protection(image + size), DWORD(PAGE_NOACCESS));
        for (int r = 1; r < g.h && g.w > 0; ++r) {
            const PIXEL_YC *row = image + size_t(r) * g.pitch;
            EXPECT_EQ(protection(row), DWORD(PAGE_READONLY)) << "row " << r;
            EXPECT_EQ(protection(row + g.w - 1), DWORD(PAGE_READONLY)) << "row " << r;
            // A page past the row's pixels: padding only.
            if (g.row_zero_unreadable && r + 1 < g.h)
                EXPECT_EQ(protection(row + g.w + 683), DWORD(PAGE_NOACCESS)) << "row " << r;
        }
        if (g.row_zero_unreadable) EXPECT_EQ(protection(image), DWORD(PAGE_NOACCESS));
        // Laid out as the clip gives it, padding included, where it can be read.
        if (g.w > 0 && g.h > 1) {
            std::vector<PIXEL_YC> expected(size_t(g.pitch) * g.h);
            host->clip().read_frame(1, expected.data(), g.pitch);
            const PIXEL_YC last = image[size - 1], want = expected[size - 1];
            EXPECT_TRUE(last.y == want.y && last.cb == want.cb && last.cr == want.cr);
        }
    }
}

// Every geometry measures what the reference gives, shown and scanned, with
// every image in guarded memory. Frame 0 has no predecessor: the defined
// failure, with the title left alone.
TEST(PluginGeometry, MeasuresEveryGeometryWithinTheImage) {
    struct Geometry {
        int w, h, pitch;
    };
    const Geometry cases[] = {// Nothing to read.
                              {0, 0, 0},
                              {0, 9, 0},
                              {0, 9, 4},
                              {8, 0, 8},
                              {8, 4, 8},
                              {682, 4, PAGE_PITCH},
                              // Odd sizes; odd heights read their last row, even ones do not.
                              {1, 5, 1},
                              {2, 6, 2},
                              {3, 7, 3},
                              {4, 8, 4},
                              {5, 9, 5},
                              {7, 5, 8},
                              {7, 6, 9},
                              {33, 17, 33},
                              {33, 18, 40},
                              {100, 11, 100},
                              {101, 10, 101},
                              {640, 13, 641},
                              // Padding of whole pages between the rows, unreadable like row 0.
                              {1, 7, PAGE_PITCH},
                              {103, 12, PAGE_PITCH},
                              {680, 10, PAGE_PITCH},
                              {682, 9, PAGE_PITCH}};
    uint64_t seed = 0x67656f6d;
    for (const Geometry &g : cases) {
        for (bool full_range : {false, true}) {
            const std::string name =
                geometry_name(g.w, g.h, g.pitch) + (full_range ? ", full range" : "");
            SCOPED_TRACE(name);
            const RunningCase running("the plug-in on " + name);
            constexpr int FRAMES = 4, GAIN = 12;
            auto host = guarded_session(
                std::make_unique<PatternClip>(g.w, g.h, FRAMES, seed++, full_range), g.pitch);
            host->set_track(1, GAIN);
            std::vector<int> values{-1};
            for (int n = 1; n < FRAMES; ++n)
                values.push_back(expected_value(host->clip(), n, g.pitch, GAIN));

            for (int n : {1, 3, 2}) {
                host->show_frame(n);
                EXPECT_TRUE(host->last_result()) << "frame " << n;
                EXPECT_EQ(host->title(), final_title(values[n])) << "frame " << n;
            }
            const std::string before = host->title();
            host->show_frame(0);
            EXPECT_FALSE(host->last_result());
            EXPECT_EQ(host->title(), before);

            // A scan from frame 0 with the default threshold 1 stops at the
            // first value above it, else at the last frame.
            host->set_track(0, 1);
            host->clear_record();
            host->press_key(VK_DOWN);
            int stop = 1;
            while (stop < FRAMES - 1 && values[stop] <= 1) ++stop;
            EXPECT_EQ(host->record().set_frame_calls, std::vector<int>{stop});
            ASSERT_FALSE(host->record().titles.empty());
            EXPECT_EQ(host->record().titles.front(), final_title(values[stop]));
            EXPECT_EQ(host->record().reentered, 0);
        }
    }
}

// A frame count of 1, and one of 0 (told by the host while it still lays out
// a frame): nothing before frame 0 to measure against, which is the defined
// failure; a scan measures nothing, records its start twice and stays.
TEST(PluginGeometry, FrameCountsOfZeroAndOne) {
    struct Case {
        const char *name;
        int clip_frames, told, frame;
        bool measured;  // the plain render's result
        int stop;       // where a scan from frame ends
    };
    const Case cases[] = {
        {"one frame", 1, -1, 0, false, 0},
        {"told none, at frame 0", 3, 0, 0, false, 0},
        {"told none, at frame 2", 3, 0, 2, false, 2},
        {"told one, at frame 2", 3, 1, 2, false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto host = guarded_session(std::make_unique<PatternClip>(8, 8, c.clip_frames, 7), 8);
        host->hooks.frame_n = c.told;
        host->show_frame(c.frame);
        EXPECT_EQ(host->last_result(), c.measured);
        EXPECT_EQ(host->title(), "Quillmere");  // never measured
        host->clear_record();
        host->press_key(VK_DOWN);
        ASSERT_EQ(host->record().render_calls.size(), 2u);  // the scan, then the frame it shows
        EXPECT_TRUE(host->record().render_calls[0].result);
        EXPECT_EQ(host->record().set_frame_calls, std::vector<int>{c.stop});
        EXPECT_EQ(host->record().titles, std::vector<std::string>{final_title(-1)});
        // Both entries are the start: stepping back lands there and keeps it.
        host->clear_record();
        host->press_key(VK_UP);
        host->press_key(VK_UP);
        EXPECT_EQ(host->record().set_frame_calls, (std::vector<int>{c.frame, c.frame}));
    }
}

// The largest image the host holds: pitch x height at most 2^26 pixels, 402
// MB as PIXEL_YC. The host's pool holds the frame in hand and the two the
// plug-in fetched, and the frames read ahead; this test, like the host, is
// large-address-aware, so they fit in its 4 GB. 8191 x 8191 with a pitch of
// 8192 is that size with odd dimensions and a tail of one single sample a row.
TEST(PluginGeometry, LargestImage) {
    constexpr int W = 8191, H = 8191, PITCH = 8192, GAIN = 12;
    static_assert(int64_t(PITCH) * H <= MAX_IMAGE_PIXELS);
    int expected;
    {
        PatternClip clip(W, H, 2, 0x6c617267);
        expected = expected_value(clip, 1, PITCH, GAIN);  // its images freed before the host's
    }
    const RunningCase running("the plug-in on " + geometry_name(W, H, PITCH));
    auto host = guarded_session(std::make_unique<PatternClip>(W, H, 2, 0x6c617267), PITCH);
    host->filter().track[1] = GAIN;
    host->show_frame(1);
    EXPECT_TRUE(host->last_result());
    EXPECT_EQ(host->title(), final_title(expected));
    host->check_reads();
}

// A host that cannot allocate an image says it has none: the plug-in fails
// the frame as for any missing image, and no exception crosses its frames.
TEST(PluginGeometry, AnImageWithoutMemoryIsMissing) {
    class Exhausting final : public Clip {
    public:
        Exhausting() : Clip("exhausting", 8, 8, 3) {}
        void read_frame(int n, PIXEL_YC *dst, int pitch) override {
            if (n == 1) throw std::bad_alloc();
            for (int y = 0; y < 8; ++y) std::fill_n(dst + y * pitch, 8, PIXEL_YC{1000, 0, 0});
        }
    };
    for (bool guarded : {false, true}) {
        SCOPED_TRACE(guarded ? "guarded" : "plain");
        HostOptions options;
        options.guarded_images = guarded;
        Host host(std::make_unique<Exhausting>(), options);
        host.show_frame(2);  // needs frame 1 from the cache
        EXPECT_FALSE(host.last_result());
        EXPECT_EQ(host.title(), "Quillmere");
        EXPECT_THROW(host.check_reads(), ClipError);
        host.show_frame(1);  // the frame in hand itself
        EXPECT_FALSE(host.last_result());
        EXPECT_EQ(host.record().renders, 1);  // the plug-in was not called without an image
    }
}

}  // namespace
