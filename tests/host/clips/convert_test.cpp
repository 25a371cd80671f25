// Sample conversion: the mappings against the formula for every sample value,
// and every vector kernel against the reference for every value, layout, bit
// depth and range, odd sizes and every tail length.
#include "host/clips/convert.h"
#include "tests/common/kernel_family.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Test names and messages show a kernel by its name.
inline void PrintTo(const ConvertKernel *kernel, std::ostream *out) { *out << kernel->name; }

namespace {

// The formula in floating point, independent of the integer code. Exact: the
// numerator is an integer below 2^29, so the quotient is correctly rounded, a
// half (the only tie) is representable, and any other quotient lies at least
// 1 / (2 den) from a half, far beyond double's error.
short formula(std::int64_t v, std::int64_t offset, std::int64_t den) {
    const double q = double((v - offset) * 4096) / double(den);
    return short(std::clamp<long>(std::lround(q), SHRT_MIN, SHRT_MAX));
}

struct Range {
    std::int64_t luma_offset, luma_den, chroma_offset, chroma_den;
};

Range range(int bits, bool full) {
    const std::int64_t s = std::int64_t{1} << (bits - 8), top = (std::int64_t{1} << bits) - 1;
    return full ? Range{0, top, 128 * s, top} : Range{16 * s, 219 * s, 128 * s, 224 * s};
}

// Every value a sample of this width can hold, in or out of the nominal range.
int values(int bits) { return bits == 8 ? 256 : 65536; }

std::string describe(int bits, bool full) {
    return std::to_string(bits) + " bits, " + (full ? "full" : "nominal") + " range";
}

TEST(SampleMappings, EveryValueFollowsTheFormula) {
    for (int bits = 8; bits <= 16; ++bits)
        for (bool full : {false, true}) {
            SCOPED_TRACE(describe(bits, full));
            const Range r = range(bits, full);
            const SampleMapping luma = luma_mapping(bits, full),
                                chroma = chroma_mapping(bits, full);
            ASSERT_EQ(luma.table.size(), std::size_t(values(bits)));
            ASSERT_EQ(chroma.table.size(), std::size_t(values(bits)));
            for (int v = 0; v < values(bits); ++v) {
                ASSERT_EQ(luma.table[v], formula(v, r.luma_offset, r.luma_den)) << "Y " << v;
                ASSERT_EQ(chroma.table[v], formula(v, r.chroma_offset, r.chroma_den)) << "C " << v;
            }
        }
}

TEST(SampleMappings, KnownPoints) {
    struct Case {
        int bits;
        bool full;
        int v;
        short y, c;
    };
    const Case cases[] = {
        {8, false, 16, 0, -2048},
        {8, false, 235, 4096, 1957},
        {8, false, 0, -299, -2341},
        {8, false, 255, 4470, 2322},
        {8, true, 0, 0, -2056},
        {8, true, 255, 4096, 2040},
        {8, true, 128, 2056, 0},
        {10, true, 1023, 4096, 2046},
        {10, true, 512, 2050, 0},
        {16, true, 65535, 4096, 2048},
        {16, true, 32768, 2048, 0},
        {16, true, 0, 0, -2048},
        // 16-bit nominal chroma has exact halves: Cb 32768 + 7 is 0.5, rounded away from zero.
        {16, false, 32768 + 7, 0, 1},
        {16, false, 32768 - 7, 0, -1},
        {16, false, 32768 + 21, 0, 2},
        {16, false, 32768 - 21, 0, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c.bits, c.full) + " v=" + std::to_string(c.v));
        if (c.y) EXPECT_EQ(luma_mapping(c.bits, c.full).table[c.v], c.y);
        EXPECT_EQ(chroma_mapping(c.bits, c.full).table[c.v], c.c);
    }
}

// ---------------------------------------------------------------- kernels

struct Layout {
    const char *name;
    int shift_x, shift_y;
    bool chroma;
};

const Layout LAYOUTS[] = {
    {"420", 1, 1, true}, {"422", 1, 0, true}, {"444", 0, 0, true}, {"mono", 0, 0, false}};

SampleFormat format_of(const Layout &l, int bits, bool full) {
    return {l.shift_x, l.shift_y, l.chroma, bits, full};
}

// A frame's bytes, each sample from value(plane, index within the plane).
template <class Value>
std::vector<unsigned char> frame_bytes(const Conversion &c, Value value) {
    std::vector<unsigned char> out;
    out.reserve(std::size_t(c.frame_bytes()));
    const auto plane = [&](int p, std::int64_t samples) {
        for (std::int64_t i = 0; i < samples; ++i) {
            const unsigned v = value(p, i);
            out.push_back(static_cast<unsigned char>(v));
            if (c.format.bits > 8) out.push_back(static_cast<unsigned char>(v >> 8));
        }
    };
    plane(0, std::int64_t{c.width} * c.height);
    if (c.format.chroma) {
        plane(1, std::int64_t{c.chroma_width} * c.chroma_height);
        plane(2, std::int64_t{c.chroma_width} * c.chroma_height);
    }
    return out;
}

const PIXEL_YC SENTINEL{-12345, 23456, -31111};

// The kernel's output for a frame, with padding after each row that must stay untouched.
std::vector<PIXEL_YC> run(const ConvertKernel &k, const Conversion &c,
                          const std::vector<unsigned char> &bytes, int padding) {
    const int pitch = c.width + padding;
    std::vector<PIXEL_YC> out(std::size_t(pitch) * c.height, SENTINEL);
    convert_frame(k, c, bytes.data(), out.data(), pitch);
    return out;
}

bool same(const PIXEL_YC &a, const PIXEL_YC &b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// Where two outputs first differ, or "" if nowhere.
std::string first_difference(const std::vector<PIXEL_YC> &got, const std::vector<PIXEL_YC> &want,
                             int pitch) {
    for (std::size_t i = 0; i < want.size(); ++i)
        if (!same(got[i], want[i]))
            return "at x=" + std::to_string(i % pitch) + " y=" + std::to_string(i / pitch) +
                   ": got " + std::to_string(got[i].y) + "," + std::to_string(got[i].cb) + "," +
                   std::to_string(got[i].cr) + ", want " + std::to_string(want[i].y) + "," +
                   std::to_string(want[i].cb) + "," + std::to_string(want[i].cr);
    return "";
}

class Kernel : public KernelFamilyTest<ConvertKernel, convert_cpu_features> {};

const ConvertKernel &reference() { return family_reference(convert_kernels, convert_kernel_count); }

// Sizes, odd, whose chroma planes hold at least every value once.
void sizes_for(const Layout &l, int bits, int &w, int &h) {
    const int side = bits == 8 ? 17 : 257;  // 17^2 >= 2^8, 257^2 >= 2^16
    w = l.shift_x ? 2 * side - 1 : side;
    h = l.shift_y ? 2 * side - 1 : side;
}

TEST_P(Kernel, EverySampleValueOfEveryFormatGivesTheFormula) {
    for (const Layout &l : LAYOUTS)
        for (int bits = 8; bits <= 16; ++bits)
            for (bool full : {false, true}) {
                SCOPED_TRACE(std::string(l.name) + ", " + describe(bits, full));
                int w, h;
                sizes_for(l, bits, w, h);
                const Conversion c(format_of(l, bits, full), w, h);
                const int n = values(bits);
                // Y runs up through every value, Cb down, Cr in a stride that also visits all.
                const auto bytes = frame_bytes(c, [&](int p, std::int64_t i) {
                    return unsigned(p == 0 ? i % n : p == 1 ? (n - 1) - i % n : (i * 40503) % n);
                });
                const Range r = range(bits, full);
                std::vector<PIXEL_YC> want(std::size_t(w + 3) * h, SENTINEL);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const std::int64_t i = std::int64_t{y} * w + x;
                        const std::int64_t ci =
                            std::int64_t(y >> l.shift_y) * c.chroma_width + (x >> l.shift_x);
                        PIXEL_YC &p = want[std::size_t(y) * (w + 3) + x];
                        p.y = formula(i % n, r.luma_offset, r.luma_den);
                        p.cb =
                            l.chroma ? formula((n - 1) - ci % n, r.chroma_offset, r.chroma_den) : 0;
                        p.cr =
                            l.chroma ? formula((ci * 40503) % n, r.chroma_offset, r.chroma_den) : 0;
                    }
                const std::string diff = first_difference(run(kernel(), c, bytes, 3), want, w + 3);
                ASSERT_EQ(diff, "");
            }
}

TEST_P(Kernel, EveryTailAndRowCountMatchesTheReference) {
    std::mt19937 random(12345);
    for (const Layout &l : LAYOUTS)
        for (int bits : {8, 10, 16})
            for (int w = 1; w <= 48; ++w)  // every tail of two 16-pixel steps
                for (int h : {1, 2, 3, 5}) {
                    SCOPED_TRACE(std::string(l.name) + " " + std::to_string(bits) + " bits " +
                                 std::to_string(w) + "x" + std::to_string(h));
                    const Conversion c(format_of(l, bits, w % 2 == 1), w, h);
                    const unsigned mask = unsigned(values(bits) - 1);
                    // Random samples, with runs of both extremes, where a lane would overflow
                    // first.
                    const auto bytes = frame_bytes(c, [&](int, std::int64_t i) {
                        const unsigned r = random() & mask;
                        return i % 11 < 2 ? 0u : i % 11 < 4 ? mask : r;
                    });
                    const int padding = 1 + w % 3;
                    const auto want = run(reference(), c, bytes, padding);
                    ASSERT_EQ(first_difference(run(kernel(), c, bytes, padding), want, w + padding),
                              "");
                }
}

// A frame converted band by band, as the reader reads it, is the frame converted whole.
TEST_P(Kernel, BandsMakeTheWholeFrame) {
    for (const Layout &l : LAYOUTS) {
        SCOPED_TRACE(l.name);
        const int w = 21, h = 13, unit = 1 << l.shift_y;
        const Conversion c(format_of(l, 10, false), w, h);
        const auto bytes =
            frame_bytes(c, [](int p, std::int64_t i) { return unsigned(i * 37 + p * 11) & 1023; });
        const auto want = run(reference(), c, bytes, 2);
        const std::size_t bytes_per = 2, row = std::size_t(w) * bytes_per,
                          chroma_row = std::size_t(c.chroma_width) * bytes_per;
        const unsigned char *cb = bytes.data() + c.luma_bytes, *cr = cb + c.chroma_bytes;
        for (int band_rows = unit; band_rows <= h + unit; band_rows += unit) {
            SCOPED_TRACE(band_rows);
            std::vector<PIXEL_YC> got(want.size(), SENTINEL);
            for (int first = 0; first < h; first += band_rows) {
                const std::size_t chroma_at = std::size_t(first >> l.shift_y) * chroma_row;
                kernel().run(c,
                             {bytes.data() + first * row, cb + chroma_at, cr + chroma_at, first,
                              std::min(band_rows, h - first)},
                             got.data(), w + 2);
            }
            ASSERT_EQ(first_difference(got, want, w + 2), "");
        }
    }
}

// Stores past the cache write what plain stores write, in rows that start on
// 16 bytes (those stores need it) and in rows that do not (which take plain
// stores), and leave the padding alone; on whichever kernel, as each may or
// may not honour them.
TEST_P(Kernel, StoresPastTheCacheMakeTheSameFrame) {
    for (const Layout &l : LAYOUTS)
        for (int bits : {8, 10})
            for (int w : {1, 15, 16, 17, 32, 47, 48, 100})
                for (int padding : {0, 1, 8 - w % 8}) {
                    SCOPED_TRACE(std::string(l.name) + " " + std::to_string(bits) + " bits, width " +
                                 std::to_string(w) + ", padding " + std::to_string(padding));
                    const int h = 5, pitch = w + padding;
                    Conversion c(format_of(l, bits, false), w, h);
                    const unsigned mask = unsigned(values(bits) - 1);
                    const auto bytes = frame_bytes(c, [&](int p, std::int64_t i) {
                        return unsigned(i * 7919 + p * 131) & mask;
                    });
                    const auto want = run(reference(), c, bytes, padding);
                    c.stream_stores = true;
                    for (int offset : {0, 6}) {  // bytes past a 64-byte boundary where the image starts
                        std::vector<unsigned char> memory(want.size() * sizeof(PIXEL_YC) + 64 + 6);
                        auto *start = memory.data() + (64 - reinterpret_cast<std::uintptr_t>(memory.data()) % 64) % 64;
                        auto *image = reinterpret_cast<PIXEL_YC *>(start + offset);
                        std::fill_n(image, want.size(), SENTINEL);
                        convert_frame(kernel(), c, bytes.data(), image, pitch);
                        const std::vector<PIXEL_YC> got(image, image + want.size());
                        ASSERT_EQ(first_difference(got, want, pitch), "") << "image at +" << offset;
                    }
                }
}

TEST(ConversionStores, PastTheCacheForLargeImagesOnly) {
    const SampleFormat f{};
    EXPECT_FALSE(Conversion(f, 320, 240).stream_stores);
    EXPECT_FALSE(Conversion(f, 590, 592).stream_stores);  // just under 2 MiB of pixels
    EXPECT_TRUE(Conversion(f, 592, 592).stream_stores);
    EXPECT_TRUE(Conversion(f, 1920, 1080).stream_stores);
}

INSTANTIATE_TEST_SUITE_P(Convert, Kernel,
                         ::testing::ValuesIn(family_members(convert_kernels, convert_kernel_count)),
                         KernelName());

TEST(KernelSelection, TheFastestTheFeaturesAllow) {
    EXPECT_STREQ(convert_pick_kernel(0).name, "ref");
    EXPECT_STREQ(convert_pick_kernel(CONVERT_SSE2).name, "sse2");
    EXPECT_STREQ(convert_pick_kernel(CONVERT_SSE2 | CONVERT_AVX2).name, "avx2");
    EXPECT_EQ(&convert_active_kernel(), &convert_pick_kernel(convert_cpu_features()));
}

}  // namespace
