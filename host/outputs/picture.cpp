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

// channel() of v for v in 32 bits: what lies outside 0..2^28 clamps to 0 or
// 255 before the product, which one 32 x 32-bit multiply then holds.
unsigned char channel32(std::int32_t v) {
    if (v <= 0) return 0;
    if (v >= std::int32_t(1) << 28) return 255;
    return static_cast<unsigned char>((std::uint64_t(std::uint32_t(v)) * 255 + (1u << 27)) >> 28);
}

}  // namespace

void rgb_row(const PIXEL_YC *in, int width, unsigned char *out) {
    for (int x = 0; x < width; ++x, out += 3) {
        const PIXEL_YC p = in[x];
        // Every sum below stays within 31 bits while each sample is within
        // +-8191 (any clip's are, twice the nominal range); others take the
        // 64-bit way.
        if (p.y < -8191 || p.y > 8191 || p.cb < -8191 || p.cb > 8191 || p.cr < -8191 || p.cr > 8191) {
            const Rgb c = rgb_of(p);
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            continue;
        }
        const std::int32_t y = std::int32_t(p.y) * 65536, u = p.cb, v = p.cr;
        out[0] = channel32(y + std::int32_t(KR_V) * v);
        out[1] = channel32(y - std::int32_t(KG_U) * u - std::int32_t(KG_V) * v);
        out[2] = channel32(y + std::int32_t(KB_U) * u);
    }
}

Rgb rgb_of(PIXEL_YC p) {
    const std::int64_t y = std::int64_t(p.y) << 16, u = p.cb, v = p.cr;
    return {channel(y + KR_V * v), channel(y - KG_U * u - KG_V * v), channel(y + KB_U * u)};
}

void write_png(const std::string &path, const PIXEL_YC *image, int width, int height, int pitch) {
    std::vector<unsigned char> rgb(size_t(std::int64_t(width) * height * 3));
    for (int row = 0; row < height; ++row)
        rgb_row(image + std::ptrdiff_t(row) * pitch, width, rgb.data() + std::ptrdiff_t(row) * width * 3);
    const std::string png = encode_png(rgb.data(), width, height, 3);
    if (png.empty())
        throw OutputError(path + ": cannot encode a picture of " + std::to_string(width) + "x" +
                          std::to_string(height));
    write_file(path, png);
}
