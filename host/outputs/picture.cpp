#include "host/outputs/picture.h"

#include <algorithm>
#include <cstdint>

#include "host/outputs/output_file.h"
#include "host/outputs/png.h"

namespace {

// BT.601 coefficients in units of 2^-16: R = Y + 1.402 Pr, G = Y - 0.344136 Pb
// - 0.714136 Pr, B = Y + 1.772 Pb, with Y = y / 4096, Pb = cb / 4096, Pr = cr / 4096.
constexpr std::int64_t KR_V = 91881, KG_U = 22554, KG_V = 46802, KB_U = 116130;

// A channel in units of 2^-28 (4096 * 65536 per full scale) as 0..255.
unsigned char channel(std::int64_t v) {
    const std::int64_t c = (v * 255 + (std::int64_t(1) << 27)) >> 28;
    return static_cast<unsigned char>(std::clamp<std::int64_t>(c, 0, 255));
}

}  // namespace

Rgb rgb_of(PIXEL_YC p) {
    const std::int64_t y = std::int64_t(p.y) << 16, u = p.cb, v = p.cr;
    return {channel(y + KR_V * v), channel(y - KG_U * u - KG_V * v), channel(y + KB_U * u)};
}

void write_png(const std::string &path, const PIXEL_YC *image, int width, int height, int pitch) {
    std::vector<unsigned char> rgb(size_t(std::int64_t(width) * height * 3));
    unsigned char *out = rgb.data();
    for (int row = 0; row < height; ++row) {
        const PIXEL_YC *in = image + std::ptrdiff_t(row) * pitch;
        for (int x = 0; x < width; ++x) {
            const Rgb c = rgb_of(in[x]);
            *out++ = c.r;
            *out++ = c.g;
            *out++ = c.b;
        }
    }
    const std::string png = encode_png(rgb.data(), width, height, 3);
    if (png.empty())
        throw OutputError(path + ": cannot encode a picture of " + std::to_string(width) + "x" +
                          std::to_string(height));
    write_file(path, png);
}
