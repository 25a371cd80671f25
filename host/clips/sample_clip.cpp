// The built-in sample clip, computed pixel by pixel from integer formulas so
// that every platform and build produces the same bits.
#include "clip.h"

#include <cstdint>

namespace {

constexpr int WIDTH = 320, HEIGHT = 240, FRAMES = 60, PICTURES = FRAMES / 5 * 4;

// sin(2 pi p / 1024) in 1/4096ths by Bhaskara I's rational approximation
// (error under 0.2%): no floating point, whose last bits vary by library.
int isin(int p) {
    p &= 1023;
    const std::int64_t half = p & 511, t = half * (512 - half);
    const int v = static_cast<int>(4096 * 16 * t / (5 * 512 * 512 - 4 * t));
    return p < 512 ? v : -v;
}

// Where u falls in a period of a grating, in 1/1024ths.
int phase(int u, int wavelength) {
    const int m = u % wavelength;
    return (m < 0 ? m + wavelength : m) * 1024 / wavelength;
}

std::uint32_t hash(std::uint32_t a, std::uint32_t b) {
    std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    return h ^ h >> 15;
}

// Pixel (x, y) of source picture p. Everything moves several pixels a picture,
// so that fields of neighbouring pictures differ wherever there is detail.
PIXEL_YC pixel(int p, int x, int y) {
    // Background: a grating of vertical bars moving right and a diagonal one
    // moving left; the diagonal one also gives the rows vertical detail.
    const int diagonal = isin(phase(x + 2 * y + 7 * p, 36));
    int luma = 2048 + (700 * isin(phase(x - 5 * p, 20)) + 400 * diagonal) / 4096;
    int cb = 500 * diagonal / 4096;
    int cr = 600 * isin(phase(y - 3 * p, 60)) / 4096;

    // Fine horizontal detail: one-row dashes on every third row, scrolling left.
    if (y >= 20 && y < 80 && (y - 20) % 3 == 0) {
        const int line = (y - 20) / 3;
        if (hash(static_cast<std::uint32_t>(x + 11 * p + 1000) / 6, line) & 1)
            luma = line & 1 ? 3700 : 300;
    }

    // A disc of 4x4-pixel random tiles, crossing the picture left to right.
    const int dx = x - (9 * p - 44), dy = y - 160;
    if (dx * dx + dy * dy <= 44 * 44) {
        const std::uint32_t h = hash((dx + 64) / 4, (dy + 64) / 4 + 1000);
        luma = 500 + static_cast<int>(h % 3200);
        cb = -900 + static_cast<int>(h >> 20 & 255);
        cr = 1100 + static_cast<int>(h >> 12 & 255);
    }
    return {static_cast<short>(luma), static_cast<short>(cb), static_cast<short>(cr)};
}

void render_row(int p, int y, PIXEL_YC *out) {
    for (int x = 0; x < WIDTH; ++x) out[x] = pixel(p, x, y);
}

// 3:2 pulldown, top field first: pictures A B C D -> frames AA BB BC CD DD.
int picture_of_row(int frame, int y) {
    const int a = frame / 5 * 4;
    const bool top = y % 2 == 0;
    switch (frame % 5) {
    case 0: return a;
    case 1: return a + 1;
    case 2: return top ? a + 1 : a + 2;
    case 3: return top ? a + 2 : a + 3;
    default: return a + 3;
    }
}

class SampleClip final : public Clip {
public:
    SampleClip() : Clip("sample", WIDTH, HEIGHT, FRAMES) {}

    void read_frame(int n, PIXEL_YC *dst, int pitch) override {
        if (n < 0 || n >= FRAMES)
            throw ClipError("sample: frame " + std::to_string(n) + " out of range 0.." +
                            std::to_string(FRAMES - 1));
        for (int y = 0; y < HEIGHT; ++y)
            render_row(picture_of_row(n, y), y, dst + std::ptrdiff_t(y) * pitch);
    }
};

}  // namespace

void render_sample_picture(int p, PIXEL_YC *dst, int pitch) {
    if (p < 0 || p >= PICTURES)
        throw ClipError("sample: picture " + std::to_string(p) + " out of range 0.." +
                        std::to_string(PICTURES - 1));
    for (int y = 0; y < HEIGHT; ++y) render_row(p, y, dst + std::ptrdiff_t(y) * pitch);
}

std::unique_ptr<Clip> make_sample_clip() { return std::make_unique<SampleClip>(); }
