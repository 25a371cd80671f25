// Geometry a host may send, and reads kept inside the image. The kernels are
// called directly as the 32-bit plug-in runs them, and the real plug-in is
// driven through the host, each time with images whose every page that holds
// no sample the metric reads may not be read at all: the image ends at such a
// page, and row 0 and wide padding lie in such pages where the geometry
// allows. A stray read faults there instead of going unnoticed.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/guarded_memory.h"
#include "host/host.h"
#include "measure/comb_kernels.h"
#include "tests/common/comb_kernel_check.h"
#include "tests/wine/fatal_fault.h"
#include "tests/wine/session.h"

namespace {

// ---- guard pages ------------------------------------------------------------

// Samples from an image's first one to the end of the last the metric reads
// (sample 3*w of row r_last + 2); 0 when it reads nothing.
size_t read_extent(int h, int pitch, int w) {
    if (h <= 4 || w <= 0) return 0;
    const size_t last_row = size_t(2 * ((h - 5) / 2 + 1) + 2);
    return last_row * 3 * size_t(pitch) + 3 * size_t(w);
}

// One image of read_extent(h, pitch, w) samples in memory of its own, of
// which, once protected, only the pages holding samples the metric reads (the
// first 3*w of rows 1 .. r_last + 2) may be read. An image the metric reads
// nothing of lies in a page that may not be read at all.
class GuardedImage {
public:
    enum Placement {
        last_sample_at_page_end,  // the first byte after the last sample read may not be read
        row_one_at_page_start,    // nothing before row 1 may be read: row 0 is unreadable
    };

    GuardedImage(int h, int pitch, int w, Placement placement)
        : h_(h), pitch_(pitch), w_(w), extent_(read_extent(h, pitch, w)),
          memory_(extent_ * sizeof(short), extent_ == 0                         ? 0
                                           : placement == last_sample_at_page_end ? extent_ * sizeof(short)
                                                                                  : row_bytes()) {}

    bool ok() const { return memory_.ok(); }
    short *samples() const { return reinterpret_cast<short *>(memory_.data()); }
    size_t extent() const { return extent_; }

    // After filling: nothing may be read but the pages of the rows read.
    bool protect() {
        if (extent_ == 0) return memory_.restrict_to_rows(memory_.data(), 0, 0, 0);
        const int last_row = 2 * ((h_ - 5) / 2 + 1) + 2;
        return memory_.restrict_to_rows(memory_.data() + row_bytes(), row_bytes(),
                                        3 * size_t(w_) * sizeof(short), last_row);
    }

private:
    size_t row_bytes() const { return 3 * size_t(pitch_) * sizeof(short); }

    int h_, pitch_, w_;
    size_t extent_;
    GuardedMemory memory_;
};

// The reference and every vector kernel this machine runs.
std::vector<const comb_kernel_info *> every_kernel() {
    std::vector<const comb_kernel_info *> kernels;
    const unsigned features = comb_cpu_features();
    for (int i = 0; i < comb_kernel_count; ++i)
        if ((comb_kernels[i].needs & ~features) == 0) kernels.push_back(&comb_kernels[i]);
    return kernels;
}

const char *placement_name(GuardedImage::Placement p) {
    return p == GuardedImage::last_sample_at_page_end ? "image ends at a guard page"
                                                      : "row 0 unreadable";
}

enum class Fill { nominal, full_range, extremes, nominal_stripes, alternating_extremes };
const char *const FILL_NAMES[] = {"nominal", "full range", "extremes", "nominal stripes",
                                  "alternating extremes"};

struct GuardCase {
    uint64_t seed;
    int h, w, pitch, gain;
    Fill fill;
    std::string describe() const {
        std::ostringstream out;
        out << "seed 0x" << std::hex << seed << std::dec << ": h " << h << ", w " << w << ", pitch "
            << pitch << ", gain " << gain << ", " << FILL_NAMES[int(fill)];
        return out.str();
    }
};

// Both images' samples from row 0 to the last one read: the content where the
// metric reads, extremes in row 0 and in each row's padding, where it must not.
void fill_images(const GuardCase &c, short *cur, short *prev, size_t extent) {
    static const short EXTREMES[] = {-32768, -32767, -16384, -1, 0,    1,     16383, 16384,
                                     32767,  32766,  -2,     2,  8192, -8192, 4096,  -4096};
    uint32_t x = uint32_t(c.seed ^ c.seed >> 32) | 1;  // xorshift32: cheap enough for 400 MB
    const size_t stride = 3 * size_t(c.pitch), used = 3 * size_t(c.w);
    for (size_t start = 0, row = 0; start < extent; start += stride, ++row)
        for (size_t col = 0; col < stride && start + col < extent; ++col) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const uint32_t r = x;
            short a, b;
            if (row == 0 || col >= used) {
                a = EXTREMES[r & 15];
                b = EXTREMES[r >> 28];
            } else {
                switch (c.fill) {
                case Fill::nominal:
                    a = short(col % 3 == 0 ? (r & 0xFFFF) % 4097 : int((r & 0xFFFF) % 4097) - 2048);
                    b = short(col % 3 == 0 ? (r >> 16) % 4097 : int((r >> 16) % 4097) - 2048);
                    break;
                case Fill::full_range:
                    a = short(r);
                    b = short(r >> 16);
                    break;
                case Fill::extremes:
                    a = EXTREMES[r & 15];
                    b = EXTREMES[r >> 28];
                    break;
                case Fill::nominal_stripes:  // every g-lane 8192: each group saturates
                    a = col % 3 == 0 ? 4096 : 2048;
                    b = row % 2 ? a : col % 3 == 0 ? 0 : -2048;
                    break;
                case Fill::alternating_extremes:
                default:
                    a = row % 2 ? -32768 : 32767;
                    b = (r & 1) ? a : 32767;
                    break;
                }
            }
            cur[start + col] = a;
            prev[start + col] = b;
        }
}

// A case's two images, filled and protected; the reference and every vector
// kernel in both argument orders, all under the same guard.
void check_guarded(const GuardCase &c, GuardedImage::Placement placement) {
    GuardedImage cur(c.h, c.pitch, c.w, placement), prev(c.h, c.pitch, c.w, placement);
    ASSERT_TRUE(cur.ok() && prev.ok()) << c.describe();
    fill_images(c, cur.samples(), prev.samples(), cur.extent());
    ASSERT_TRUE(cur.protect() && prev.protect()) << c.describe();
    const PIXEL_YC *images[2] = {reinterpret_cast<const PIXEL_YC *>(cur.samples()),
                                 reinterpret_cast<const PIXEL_YC *>(prev.samples())};
    for (int order = 0; order < 2; ++order) {
        const PIXEL_YC *a = images[order], *b = images[1 - order];
        int want = 0;
        for (const comb_kernel_info *kernel : every_kernel()) {
            const RunningCase running(std::string(kernel->name) + ", " + placement_name(placement) +
                                      ", " + c.describe());
            const int got = kernel->run(a, b, c.h, c.pitch, c.w, c.gain);
            if (kernel == &comb_kernels[0])
                want = got;
            else
                EXPECT_EQ(got, want) << running_case() << (order ? ", cur and prev swapped" : "");
        }
    }
}

// ---- the kernels, called directly -----------------------------------------

// Row lengths with 3*w a multiple of 4 (groups only) and with a tail of one,
// two or three single samples; odd heights, whose last row (h - 1) is read,
// and even ones, whose last row is not (the guard then follows row h - 2).
const int WIDTHS[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 43, 44, 100, 101, 680, 682};
const int HEIGHTS[] = {5, 6, 7, 8, 9, 10, 17, 18};
const Fill FILLS[] = {Fill::full_range, Fill::extremes, Fill::nominal_stripes,
                      Fill::alternating_extremes, Fill::nominal};
constexpr int PAGE_PITCH = 2048;  // a row of 2048 pixels is exactly three 4 KiB pages

TEST(KernelGuards, ReadOnlyTheRowsAndSamplesOfTheMetric) {
    ASSERT_EQ(page_size(), 4096u);
    uint64_t seed = 0x67756172;
    int n = 0;
    for (int w : WIDTHS)
        for (int h : HEIGHTS) {
            struct Layout {
                int pitch;
                GuardedImage::Placement placement;
            };
            // With a pitch of three pages and at most 682 pixels a row, each
            // row read lies at the end of a page and its padding fills two
            // whole pages, which are unreadable like row 0.
            const Layout layouts[] = {
                {w, GuardedImage::last_sample_at_page_end},
                {w + 3, GuardedImage::last_sample_at_page_end},
                {w, GuardedImage::row_one_at_page_start},
                {w + 1, GuardedImage::row_one_at_page_start},
                {PAGE_PITCH, GuardedImage::last_sample_at_page_end},
            };
            for (const Layout &l : layouts) {
                const int gain = n % 3 == 0 ? 0 : n % 3 == 1 ? 12 : 16;
                const GuardCase c{seed++, h, w, l.pitch, gain, FILLS[n++ % std::size(FILLS)]};
                check_guarded(c, l.placement);
            }
        }
}

// Nothing to read: the images lie in a page that may not be read, and every
// kernel gives 0.
TEST(KernelGuards, ReadNothingWhenThereIsNothingToMeasure) {
    struct Geometry {
        int h, w, pitch;
    };
    const Geometry cases[] = {{-1, 8, 8}, {0, 8, 8}, {1, 8, 8},  {4, 8, 8},  {4, 682, 2048},
                              {9, 0, 0},  {9, 0, 8}, {9, -1, 0}, {9, -5, 8}, {0, 0, 0}};
    for (const Geometry &g : cases) {
        GuardedImage cur(g.h, g.pitch, g.w, GuardedImage::last_sample_at_page_end),
            prev(g.h, g.pitch, g.w, GuardedImage::last_sample_at_page_end);
        ASSERT_TRUE(cur.ok() && prev.ok() && cur.protect() && prev.protect());
        ASSERT_EQ(cur.extent(), 0u);
        for (const comb_kernel_info *kernel : every_kernel()) {
            const RunningCase running(std::string(kernel->name) + ": h " + std::to_string(g.h) +
                                      ", w " + std::to_string(g.w));
            EXPECT_EQ(kernel->run(reinterpret_cast<const PIXEL_YC *>(cur.samples()),
                                  reinterpret_cast<const PIXEL_YC *>(prev.samples()), g.h, g.pitch,
                                  g.w, 12),
                      0)
                << running_case();
        }
    }
}

// The largest images the host holds (see LargestImage below), one very tall
// and one very wide: millions of row steps into the 64-bit totals, and rows
// of millions of samples through the vector accumulators.
TEST(KernelGuards, LargeImages) {
    struct Large {
        const char *name;
        int h, w, pitch;
        Fill fill;
        int gain;
    };
    const Large cases[] = {
        {"8191 x 8191, pitch 8192", 8191, 8191, 8192, Fill::full_range, 16},
        {"3 x 8388609", 8388609, 3, 3, Fill::extremes, 16},
        {"4194305 x 6", 6, 4194305, 4194305, Fill::nominal_stripes, 0},
    };
    for (const Large &l : cases) {
        SCOPED_TRACE(l.name);
        const GuardCase c{0x6c61, l.h, l.w, l.pitch, l.gain, l.fill};
        check_guarded(c, GuardedImage::last_sample_at_page_end);
    }
}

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
