// Fuzz target for the comb difference, on the kernel harness
// (tests/common/comb_harness.h). Geometry, gain and content come from the
// input; every kernel this processor can run must give the reference's value,
// in both argument orders, and read nothing but the samples the metric uses
// (the images on the heap, row 0 and the padding poisoned).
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
#include <string>
#include <vector>

#include "measure/comb_kernels.h"
#include "tests/common/comb_harness.h"

namespace {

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

[[noreturn]] void fault(const KernelCase &c, const std::string &what) {
    std::fprintf(stderr, "comb_fuzz: %s: %s\n", describe(c).c_str(), what.c_str());
    std::abort();
}

// A property of the reference: the value it gives, and the one expected.
void expect(const KernelCase &c, const char *what, int got, int want) {
    if (got != want)
        fault(c, std::string(what) + ": ref gives " + std::to_string(got) + ", expected " +
                     std::to_string(want));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto byte = [&](std::size_t i) -> unsigned { return i < size ? data[i] : 0; };
    KernelCase c{0, 0, 0, 0, 0, Content::given};
    c.h = int(byte(0) % 40) - 2;
    c.w = int((byte(1) | byte(2) << 8) % 520) - 4;
    c.pitch = (c.w > 0 ? c.w : 0) + int(byte(3) % 20);
    c.gain = std::int8_t(byte(4));
    const unsigned mode = byte(5);
    const std::vector<short> values =
        sample_values(mode & 3, data + (size > 6 ? 6 : size), size > 6 ? size - 6 : 0);
    const GivenSamples given{values.data(), values.size(), (mode & 4) != 0};
    const CaseImages images(c, Placement::heap, &given);
    if (!images.ok()) fault(c, "no memory for the images");

    static const std::vector<const comb_kernel_info *> kernels = runnable_vector_kernels();
    int reference[2];
    const std::string diff = check_kernels(kernels, images, reference);
    const int want = reference[0];
    expect(c, "cur and prev swapped", reference[1], want);
    if (want < 0) expect(c, "negative", want, 0);
    if (given.prev_is_cur) expect(c, "identical images", want, 0);
    if (c.h <= 4) expect(c, "too few rows", want, 0);
    if (!diff.empty()) fault(c, diff);
    return 0;
}
