// Sample conversion of whole frames into PIXEL_YC, 1920x1080 4:2:0 at 8 and 10
// bits: each kernel against the reference (the table lookup per sample), and
// a plain copy of the same output bytes, the floor for anything that writes
// them. The output goes to one image over and over ("warm": the cost of the
// work, the image staying in the cache where it fits), or to each of 8 images
// (96 MB) in turn ("pool": as into a frame source's pool, and bound by memory
// writes on a busy machine).
// Run with --benchmark_repetitions=N for medians.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "host/clips/clip.h"
#include "host/clips/convert.h"

namespace {

constexpr int W = 1920, H = 1080;
constexpr int IMAGES = 8;  // 8 x 12 MB of output

struct Source {
    Conversion conversion;
    std::vector<unsigned char> bytes;
    std::vector<std::vector<PIXEL_YC>> images;

    explicit Source(int bits)
        : conversion(SampleFormat{1, 1, true, bits, false}, W, H),
          bytes(std::size_t(conversion.frame_bytes())),
          images(IMAGES, std::vector<PIXEL_YC>(std::size_t(W) * H)) {
        std::mt19937 random(bits);
        const unsigned top = (1u << bits) - 1;
        for (std::size_t i = 0; i<bytes.size(); i += bits> 8 ? 2 : 1) {
            const unsigned v = random() & top;
            bytes[i] = static_cast<unsigned char>(v);
            if (bits > 8) bytes[i + 1] = static_cast<unsigned char>(v >> 8);
        }
    }
};

Source &source(int bits) {
    static std::unique_ptr<Source> sources[17];
    if (!sources[bits]) sources[bits] = std::make_unique<Source>(bits);
    return *sources[bits];
}

void convert(benchmark::State &state, const ConvertKernel *kernel, int bits, int images) {
    const ConvertKernel &k = *kernel;
    if (!kernel_runs(k, cpu_features())) {
        state.SkipWithError("this processor cannot run it");
        return;
    }
    Source &s = source(bits);
    int image = 0;
    for (auto _ : state) {
        convert_frame(k, s.conversion, s.bytes.data(), s.images[image].data(), W);
        benchmark::ClobberMemory();
        image = (image + 1) % images;
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void copy_floor(benchmark::State &state, int images) {
    Source &s = source(8);
    const std::vector<PIXEL_YC> ready(std::size_t(W) * H);
    int image = 0;
    for (auto _ : state) {
        std::memcpy(s.images[image].data(), ready.data(), ready.size() * sizeof(PIXEL_YC));
        benchmark::ClobberMemory();
        image = (image + 1) % images;
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A clip of 8 such frames in a file (in the page cache once read), each frame
// read and converted in turn, as a frame source reads a clip.
void read_file(benchmark::State &state, int bits) {
    Source &s = source(bits);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("velthane-convert-bench-" + std::to_string(bits) + ".y4m"))
                                 .string();
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        std::fprintf(f, "YUV4MPEG2 W%d H%d %s\n", W, H, bits == 8 ? "C420" : "C420p10");
        for (int n = 0; n < IMAGES; ++n) {
            std::fputs("FRAME\n", f);
            std::fwrite(s.bytes.data(), 1, s.bytes.size(), f);
        }
        std::fclose(f);
    }
    auto clip = open_y4m(path);
    std::remove(path.c_str());
    int image = 0;
    for (auto _ : state) {
        clip->read_frame(image, s.images[image].data(), W);
        benchmark::ClobberMemory();
        image = (image + 1) % IMAGES;
    }
}

void register_all() {
    for (int bits : {8, 10})
        benchmark::RegisterBenchmark(
            ("read_1080p_420_" + std::to_string(bits) + "bit/" + convert_active_kernel().name)
                .c_str(),
            read_file, bits)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    for (int images : {1, IMAGES}) {
        const std::string where = images == 1 ? "warm" : "pool";
        for (int bits : {8, 10})
            for (int k = -1; k < convert_vector_kernel_count; ++k) {
                const ConvertKernel *kernel = k < 0 ? &convert_reference : &convert_vector_kernels[k];
                benchmark::RegisterBenchmark(("convert_1080p_420_" + std::to_string(bits) + "bit_" +
                                              where + "/" + kernel->name)
                                                 .c_str(),
                                             convert, kernel, bits, images)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime();
            }
        benchmark::RegisterBenchmark(("copy_1080p_output_" + where + "/memcpy").c_str(), copy_floor,
                                     images)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char **argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
