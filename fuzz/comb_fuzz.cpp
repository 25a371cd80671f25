// Fuzz target for the comb difference. Geometry, gain and content come from the
// input; every kernel this processor can run must give the reference's value,
// in both argument orders, and read nothing but the samples the metric uses.
// The reference itself must give the same value with cur and prev swapped, 0
// for identical images, and never a negative value.
//
// Input bytes, any missing one read as 0:
//   0     h = byte % 40 - 2                     (-2 .. 37)
//   1, 2  w = (little-endian 16 bits) % 520 - 4  (-4 .. 515)
//   3     pitch = max(w, 0) + byte % 20
//   4     gain, as a signed byte
//   5     bits 0-1: how the remaining bytes become samples (see sample_values);
//         bit 2: prev is a copy of cur
//   6 ..  the samples of cur, then of prev, from the start again when they run out
//
// Built twice: with libFuzzer (fuzz/CMakeLists.txt), and into the native tests,
// which replay the corpus and the regression cases through this entry point.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "measure/comb_kernels.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELTHANE_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTHANE_FUZZ_ASAN 1
#endif
#endif

#if VELTHANE_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct Geometry {
    int h, w, pitch, gain;
};

// Samples from the first one to the end of the last one the metric reads:
// rows 1 .. r_last + 2, the first 3*w samples of each; 0 when it reads nothing.
std::size_t samples_read(const Geometry &g) {
    if (g.h <= 4 || g.w <= 0) return 0;
    const std::size_t last_row = std::size_t(2 * ((g.h - 5) / 2 + 1) + 2);
    return last_row * 3 * std::size_t(g.pitch) + 3 * std::size_t(g.w);
}

const short EXTREMES[16] = {-32768, -32767, -16385, -16384, -16383, -8193, -8192, -1,
                            0,      1,      8191,   8192,   16383,  16384, 32766, 32767};

// 0: little-endian 16-bit samples; 1: each byte picks one of EXTREMES, where
// saturation starts; 2: each byte spread over -2048 .. 4096, the nominal
// ranges of luma and chroma; 3: each byte as a small signed value.
std::vector<short> sample_values(int mapping, const std::uint8_t *p, std::size_t n) {
    std::vector<short> v;
    switch (mapping) {
    case 0:
        for (std::size_t i = 0; i + 1 < n; i += 2) v.push_back(short(p[i] | p[i + 1] << 8));
        break;
    case 1:
        for (std::size_t i = 0; i < n; ++i) v.push_back(EXTREMES[p[i] % 16]);
        break;
    case 2:
        for (std::size_t i = 0; i < n; ++i) v.push_back(short(p[i] * 6144 / 255 - 2048));
        break;
    default:
        for (std::size_t i = 0; i < n; ++i) v.push_back(short(std::int8_t(p[i])));
        break;
    }
    if (v.empty()) v.push_back(0);
    return v;
}

// An image in a heap block that ends with the last sample the metric reads.
// Under AddressSanitizer row 0 and each row's padding are poisoned as well, so
// a read of anything the metric must not use is reported.
class Image {
public:
    Image(const Geometry &g, std::size_t n) : g_(g), n_(n), samples_(new short[n]) {}
    ~Image() {
#if VELTHANE_FUZZ_ASAN
        ASAN_UNPOISON_MEMORY_REGION(samples_.get(), n_ * sizeof(short));
#endif
    }
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;

    short *samples() { return samples_.get(); }
    const PIXEL_YC *pixels() const { return reinterpret_cast<const PIXEL_YC *>(samples_.get()); }

    void poison_unread() {
#if VELTHANE_FUZZ_ASAN
        if (n_ == 0) return;
        const std::size_t stride = 3 * std::size_t(g_.pitch), used = 3 * std::size_t(g_.w);
        ASAN_POISON_MEMORY_REGION(samples_.get(), stride * sizeof(short));
        // Whole 8-byte granules only: the part of a granule shared with used
        // samples stays readable.
        if (stride > used)
            for (std::size_t start = stride + used; start < n_; start += stride)
                ASAN_POISON_MEMORY_REGION(samples_.get() + start, (stride - used) * sizeof(short));
#endif
    }

private:
    Geometry g_;
    std::size_t n_;
    std::unique_ptr<short[]> samples_;
};

[[noreturn]] void fault(const Geometry &g, const char *what, const char *kernel, int got, int want,
                        bool swapped) {
    std::fprintf(stderr,
                 "comb_fuzz: h %d, w %d, pitch %d, gain %d: %s%s: %s gives %d, expected %d\n", g.h,
                 g.w, g.pitch, g.gain, what, swapped ? " (cur and prev swapped)" : "", kernel, got,
                 want);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto byte = [&](std::size_t i) -> unsigned { return i < size ? data[i] : 0; };
    Geometry g;
    g.h = int(byte(0) % 40) - 2;
    g.w = int((byte(1) | byte(2) << 8) % 520) - 4;
    g.pitch = (g.w > 0 ? g.w : 0) + int(byte(3) % 20);
    g.gain = std::int8_t(byte(4));
    const unsigned mode = byte(5);
    const bool identical = mode & 4;
    const std::vector<short> values =
        sample_values(mode & 3, data + (size > 6 ? 6 : size), size > 6 ? size - 6 : 0);

    const std::size_t n = samples_read(g);
    Image cur(g, n), prev(g, n);
    const std::size_t count = values.size();
    for (std::size_t i = 0, a = 0, b = n % count; i < n; ++i) {
        cur.samples()[i] = values[a];
        prev.samples()[i] = identical ? values[a] : values[b];
        if (++a == count) a = 0;
        if (++b == count) b = 0;
    }
    cur.poison_unread();
    prev.poison_unread();

    const int want = comb_difference_ref(cur.pixels(), prev.pixels(), g.h, g.pitch, g.w, g.gain);
    const int want_swapped =
        comb_difference_ref(prev.pixels(), cur.pixels(), g.h, g.pitch, g.w, g.gain);
    if (want_swapped != want) fault(g, "not symmetric", "ref", want_swapped, want, true);
    if (want < 0) fault(g, "negative", "ref", want, 0, false);
    if (identical && want != 0) fault(g, "identical images", "ref", want, 0, false);
    if (g.h <= 4 && want != 0) fault(g, "too few rows", "ref", want, 0, false);

    static const unsigned features = comb_cpu_features();
    for (int k = 1; k < comb_kernel_count; ++k) {
        const comb_kernel_info &kernel = comb_kernels[k];
        if (kernel.needs & ~features) continue;
        const int got = kernel.run(cur.pixels(), prev.pixels(), g.h, g.pitch, g.w, g.gain);
        if (got != want) fault(g, "differs from the reference", kernel.name, got, want, false);
        const int got_swapped = kernel.run(prev.pixels(), cur.pixels(), g.h, g.pitch, g.w, g.gain);
        if (got_swapped != want)
            fault(g, "differs from the reference", kernel.name, got_swapped, want, true);
    }
    return 0;
}
