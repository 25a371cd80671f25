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

class Kernel : public KernelFamilyTest<ConvertKernel> {};

const ConvertKernel &reference() { return convert_reference; }

// The chroma rows of luma row y and near's weight in eighths: the row itself
// without vertical subsampling; for 4:2:0 the two nearest rows of its own
// field at the row's place, chroma rows sited between luma rows 2k and 2k + 1
// and row k in field k mod 2. Luma row 4j + 2, at 4j + 2, lies between row
// 2j (at 4j + 0.5) and row 2j + 2 (at 4j + 4.5), 1.5 from the one and 2.5 from
// the other: 5/8 of the first, 3/8 of the second. A row past the plane gives
// its weight to the other.
struct Rows {
    int near, far, weight;
};

Rows own_field_rows(const Layout &l, int y, int chroma_height) {
    if (!l.shift_y) return {y, y, 8};
    const int field = y % 2, j = y / 4;
    const int near = 2 * j + field;
    // Rows 4j and 4j + 1 lie closer to the row before; 4j + 2 and 4j + 3 to the one after.
    const int far = y % 4 < 2 ? near - 2 : near + 2;
    const int weight = y % 4 == 0 || y % 4 == 3 ? 7 : 5;
    const bool near_in = near < chroma_height, far_in = far >= 0 && far < chroma_height;
    if (near_in && far_in) return {near, far, weight};
    const int alone = near_in ? near : far_in ? far : chroma_height - 1;
    return {alone, alone, 8};
}

short interpolate(short near, short far, int weight) {
    return short(std::floor((weight * near + (8 - weight) * far) / 8.0 + 0.5));
}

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
                        const Rows k = own_field_rows(l, y, c.chroma_height);
                        const auto at = [&](int row) {
                            return std::int64_t(row) * c.chroma_width + (x >> l.shift_x);
                        };
                        const auto cb = [&](int row) {
                            return formula((n - 1) - at(row) % n, r.chroma_offset, r.chroma_den);
                        };
                        const auto cr = [&](int row) {
                            return formula((at(row) * 40503) % n, r.chroma_offset, r.chroma_den);
                        };
                        PIXEL_YC &p = want[std::size_t(y) * (w + 3) + x];
                        p.y = formula(i % n, r.luma_offset, r.luma_den);
                        p.cb = l.chroma ? interpolate(cb(k.near), cb(k.far), k.weight) : 0;
                        p.cr = l.chroma ? interpolate(cr(k.near), cr(k.far), k.weight) : 0;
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

// In 4:2:0 each luma row takes its colour from chroma rows of its own field:
// rows of chroma k from the picture of field k mod 2 give each field's rows
// that field's picture's colour only, interpolated to the row's place; at
// every height mod 4, both ends of the plane included.
TEST_P(Kernel, FourTwoZeroRowsTakeTheChromaOfTheirOwnField) {
    struct Case {
        int height;
        std::vector<Rows> rows;  // of each luma row: near, far, near's weight in eighths
    };
    const Case cases[] = {
        {1, {{0, 0, 8}}},
        {2, {{0, 0, 8}, {0, 0, 8}}},
        {3, {{0, 0, 8}, {1, 1, 8}, {0, 0, 8}}},
        {4, {{0, 0, 8}, {1, 1, 8}, {0, 0, 8}, {1, 1, 8}}},
        {6, {{0, 0, 8}, {1, 1, 8}, {0, 2, 5}, {1, 1, 8}, {2, 0, 7}, {1, 1, 8}}},
        {8, {{0, 0, 8}, {1, 1, 8}, {0, 2, 5}, {1, 3, 7}, {2, 0, 7}, {3, 1, 5}, {2, 2, 8}, {3, 3, 8}}},
        {11, {{0, 0, 8}, {1, 1, 8}, {0, 2, 5}, {1, 3, 7}, {2, 0, 7}, {3, 1, 5},
              {2, 4, 5}, {3, 5, 7}, {4, 2, 7}, {5, 3, 5}, {4, 4, 8}}},
    };
    for (int bits : {8, 10})
        for (int w : {7, 40}) {
            for (const Case &t : cases) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(w) + "x" +
                             std::to_string(t.height));
                const Conversion c(format_of(LAYOUTS[0], bits, false), w, t.height);
                const int s = bits - 8;
                // Chroma row k holds Cb 20 + 10k and Cr 200 - 10k (scaled to the depth) in every
                // column; luma is the row's number.
                const auto bytes = frame_bytes(c, [&](int p, std::int64_t i) {
                    if (p == 0) return unsigned(16 + i / w) << s;
                    const int k = int(i / c.chroma_width);
                    return unsigned(p == 1 ? 20 + 10 * k : 200 - 10 * k) << s;
                });
                const auto got = run(kernel(), c, bytes, 1);
                const SampleMapping &m = c.chroma;
                const auto cb = [&](int k) { return m.table[unsigned(20 + 10 * k) << s]; };
                const auto cr = [&](int k) { return m.table[unsigned(200 - 10 * k) << s]; };
                for (int y = 0; y < t.height; ++y) {
                    const Rows k = t.rows[std::size_t(y)];
                    const Rows helper = own_field_rows(LAYOUTS[0], y, c.chroma_height);
                    ASSERT_TRUE(helper.near == k.near && helper.far == k.far && helper.weight == k.weight)
                        << "row " << y;
                    for (int x = 0; x < w; ++x) {
                        const PIXEL_YC &p = got[std::size_t(y) * (w + 1) + x];
                        ASSERT_EQ(p.cb, interpolate(cb(k.near), cb(k.far), k.weight)) << "row " << y << " x " << x;
                        ASSERT_EQ(p.cr, interpolate(cr(k.near), cr(k.far), k.weight)) << "row " << y << " x " << x;
                        ASSERT_EQ(p.y, c.luma.table[unsigned(16 + y) << s]) << "row " << y << " x " << x;
                    }
                }
            }
        }
}

// A frame converted band by band, as the reader reads it, is the frame
// converted whole; each band sees only its own rows, copied apart as the reader
// reads them (its luma rows and the chroma rows first >> shift_y to
// last >> shift_y, in 4:2:0 with two more on either side where the frame has
// them), so a kernel that reaches past them fails.
TEST_P(Kernel, BandsMakeTheWholeFrame) {
    for (const Layout &l : LAYOUTS)
        for (int h : {13, 14, 16}) {
            SCOPED_TRACE(std::string(l.name) + ", height " + std::to_string(h));
            const int w = 21;
            const Conversion c(format_of(l, 10, false), w, h);
            const int unit = c.band_unit();
            ASSERT_EQ(unit, l.shift_y ? 4 : 1);
            const auto bytes = frame_bytes(
                c, [](int p, std::int64_t i) { return unsigned(i * 37 + p * 11) & 1023; });
            const auto want = run(reference(), c, bytes, 2);
            const std::size_t bytes_per = 2, row = std::size_t(w) * bytes_per,
                              chroma_row = std::size_t(c.chroma_width) * bytes_per;
            const unsigned char *cb = bytes.data() + c.luma_bytes, *cr = cb + c.chroma_bytes;
            for (int band_rows = unit; band_rows <= h + unit; band_rows += unit) {
                SCOPED_TRACE(band_rows);
                std::vector<PIXEL_YC> got(want.size(), SENTINEL);
                for (int first = 0; first < h; first += band_rows) {
                    const int rows = std::min(band_rows, h - first);
                    const int own = first >> l.shift_y, margin = l.shift_y ? 2 : 0;
                    const int from = std::max(0, own - margin);
                    const int to = std::min(c.chroma_height - 1, ((first + rows - 1) >> l.shift_y) + margin);
                    ASSERT_EQ(c.band_chroma_first(first), l.chroma ? from : 0);
                    const std::size_t chroma_rows = l.chroma ? std::size_t(to - from + 1) : 0;
                    if (l.chroma) ASSERT_EQ(c.band_chroma_last(first + rows - 1), to);
                    std::vector<unsigned char> band(rows * row + 2 * chroma_rows * chroma_row);
                    unsigned char *luma = band.data(), *band_cb = luma + rows * row,
                                  *band_cr = band_cb + chroma_rows * chroma_row;
                    std::copy_n(bytes.data() + first * row, rows * row, luma);
                    std::copy_n(cb + from * chroma_row, chroma_rows * chroma_row, band_cb);
                    std::copy_n(cr + from * chroma_row, chroma_rows * chroma_row, band_cr);
                    const std::size_t before = std::size_t(own - from) * chroma_row;
                    kernel().run(c, {luma, band_cb + before, band_cr + before, first, rows}, got.data(),
                                 w + 2);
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
                         ::testing::ValuesIn(family_members(convert_reference, convert_vector_kernels,
                                                            convert_vector_kernel_count)),
                         KernelName());

// The feature mask alone decides: AVX2, else SSE2, else the reference; never a
// kernel the mask does not allow.
TEST(KernelSelection, TakesThePreferredKernelTheProcessorRuns) {
    const struct {
        unsigned cpu;
        const char *picked;
    } cases[] = {
        {CPU_SSE2 | CPU_AVX2 | CPU_AVX512, "avx2"},
        {CPU_SSE2 | CPU_AVX2, "avx2"},
        {CPU_SSE2, "sse2"},
        {0, "ref"},
        // The AVX2 kernel needs SSE2 as well.
        {CPU_AVX2, "ref"},
    };
    for (const auto &c : cases) {
        const ConvertKernel &kernel = convert_pick_kernel(c.cpu);
        EXPECT_STREQ(kernel.name, c.picked) << "feature mask " << c.cpu;
        EXPECT_TRUE(kernel_runs(kernel, c.cpu)) << "feature mask " << c.cpu;
    }
    EXPECT_EQ(&convert_pick_kernel(0), &convert_reference);
    EXPECT_EQ(&convert_active_kernel(), &convert_pick_kernel(cpu_features()));
}

}  // namespace
