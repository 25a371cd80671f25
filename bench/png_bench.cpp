// png_bench: the host's pictures of frames, timed as a dump writes them.
//
//   png_bench CLIP.y4m OUT_DIR FRAMES TRIALS
//
// The first FRAMES frames are read into memory first, so that only what the
// writer does is timed: the colour conversion, the PNG encoding and the file,
// on the writer's threads. Each trial writes them all through a PictureWriter
// as `scan --dump` does; then, on one thread, each stage alone on the same
// frames. Prints, per picture, the median of the trials in milliseconds:
//   writer ms     the PictureWriter's wall time over the pictures
//   1 thread ms   the same on one writer thread
//   rgb ms        the conversion to RGB alone
//   encode ms     encode_png alone on the converted pictures
//   file ms       writing the encoded files alone
// and the mean size of a picture in bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "host/clips/clip.h"
#include "host/outputs/output_file.h"
#include "host/outputs/picture.h"
#include "host/outputs/picture_writer.h"
#include "host/outputs/png.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: png_bench CLIP.y4m OUT_DIR FRAMES TRIALS\n");
        return 2;
    }
    try {
        const std::string dir = argv[2];
        const int trials = std::max(1, std::atoi(argv[4]));
        std::unique_ptr<Clip> clip = open_y4m(argv[1]);
        const int w = clip->width(), h = clip->height();
        const int frames = std::clamp(std::atoi(argv[3]), 1, clip->frame_count());
        std::vector<std::vector<PIXEL_YC>> images(size_t(frames), std::vector<PIXEL_YC>(size_t(w) * size_t(h)));
        for (int n = 0; n < frames; ++n) clip->read_frame(n, images[size_t(n)].data(), w);
        auto path = [&dir](int n) { return dir + "\\" + std::to_string(n) + ".png"; };

        std::vector<double> writer, one_thread, rgb, encode, file;
        double bytes = 0;
        // Made once: the stages alone are timed, not the memory's first use.
        std::vector<std::vector<unsigned char>> converted(static_cast<size_t>(frames),
                                                          std::vector<unsigned char>(size_t(w) * size_t(h) * 3));
        for (int t = 0; t < trials; ++t) {
            for (int threads : {0, 1}) {
                const Clock::time_point start = Clock::now();
                PictureWriter pictures(threads);
                for (int n = 0; n < frames; ++n)
                    pictures.write(path(n), [&images, n](std::vector<PIXEL_YC> &image) { image = images[size_t(n)]; }, w, h);
                pictures.finish();
                (threads ? one_thread : writer).push_back(ms_since(start) / frames);
            }
            Clock::time_point start = Clock::now();
            for (int n = 0; n < frames; ++n) {
                for (int y = 0; y < h; ++y)
                    rgb_row(images[size_t(n)].data() + size_t(y) * size_t(w), w,
                            converted[size_t(n)].data() + size_t(y) * size_t(w) * 3);
            }
            rgb.push_back(ms_since(start) / frames);
            std::vector<std::string> encoded(static_cast<size_t>(frames));
            start = Clock::now();
            for (int n = 0; n < frames; ++n) encoded[size_t(n)] = encode_png(converted[size_t(n)].data(), w, h, 3);
            encode.push_back(ms_since(start) / frames);
            start = Clock::now();
            for (int n = 0; n < frames; ++n) write_file(path(n), encoded[size_t(n)]);
            file.push_back(ms_since(start) / frames);
            bytes = 0;
            for (const std::string &e : encoded) bytes += double(e.size()) / frames;
        }
        std::printf("%dx%d, %d pictures, medians of %d trials, ms a picture\n", w, h, frames, trials);
        std::printf("writer %.3f\n1-thread %.3f\nrgb %.3f\nencode %.3f\nfile %.3f\nbytes %.0f\n", median(writer),
                    median(one_thread), median(rgb), median(encode), median(file), bytes);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "png_bench: %s\n", e.what());
        return 1;
    }
}
