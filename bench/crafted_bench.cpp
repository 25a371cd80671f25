// A frame's crafted pairs: from the luma alone in one pass (each way the
// processor runs it), against what the pairs cost as three calls of the metric
// on the pictures built for them (copying them in not counted).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "host/answers/crafted_values.h"
#include "measure/comb.h"

namespace {

// before and frame are luma planes, the input of the one-pass kernels. The four pictures hold the
// same luma as whole pixels, for the metric.
struct Frames {
    int w, h;
    std::vector<short> before, frame;
    std::vector<PIXEL_YC> p, n, top, bottom;
};

Frames frames(int w, int h) {
    Frames f{w, h, std::vector<short>(size_t(w) * h), std::vector<short>(size_t(w) * h), {}, {}, {}, {}};
    // The fixed seed gives both benchmarks the same luma at a given size, so their times are for
    // the same content.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> luma(0, 4096);
    for (size_t i = 0; i < f.before.size(); ++i) f.before[i] = short(luma(random)), f.frame[i] = short(luma(random));
    auto picture = [&](const std::vector<short> &even, const std::vector<short> &odd) {
        std::vector<PIXEL_YC> out(size_t(w) * h);
        // Rows 0, 2, 4 and so on come from even, the others from odd, with chroma 0. So top has
        // the new frame's even rows between the old one's odd rows, and bottom the reverse.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = {(y % 2 ? odd : even)[size_t(y) * w + x], 0, 0};
        return out;
    };
    f.p = picture(f.before, f.before);
    f.n = picture(f.frame, f.frame);
    f.top = picture(f.frame, f.before);
    f.bottom = picture(f.before, f.frame);
    return f;
}

void from_the_luma(benchmark::State &state, const char *kernel) {
    const CraftedValuesKernel run = crafted_values_kernel(kernel);
    // A null kernel means this way cannot run here; the benchmark is then reported as skipped,
    // without building any frames.
    if (!run) {
        state.SkipWithError("not on this processor");
        return;
    }
    const Frames f = frames(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(run(f.before.data(), f.frame.data(), f.w, f.h));
}

void three_metric_calls(benchmark::State &state) {
    // Building the pictures stays outside the timed loop. One iteration makes all three calls,
    // each against p, so its time compares directly with one run of from_the_luma.
    const Frames f = frames(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(comb_difference(f.n.data(), f.p.data(), f.h, f.w, f.w, 12));
        benchmark::DoNotOptimize(comb_difference(f.top.data(), f.p.data(), f.h, f.w, f.w, 12));
        benchmark::DoNotOptimize(comb_difference(f.bottom.data(), f.p.data(), f.h, f.w, f.w, 12));
    }
}

}  // namespace

// Args gives width, then height, as range(0) and range(1) are read above. The quoted name is what
// crafted_values_kernel looks up.
BENCHMARK_CAPTURE(from_the_luma, plain, "plain")->Args({720, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(from_the_luma, sse2, "sse2")->Args({720, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(from_the_luma, avx2, "avx2")->Args({720, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(three_metric_calls)->Args({720, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
