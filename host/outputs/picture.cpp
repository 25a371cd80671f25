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

// The same channels in 32-bit arithmetic alone, for samples within +-8191
// (any clip's are, twice the nominal range). channel(y * 2^16 + K * c) is
// floor((255 * 2^16 * y + 255 K c + 2^27) / 2^28); with 255 K = H * 2^16 + L
// (0 <= L < 2^16), that is floor((255 y + H c + floor(L c / 2^16) + 2048) /
// 4096) exactly, every term within 31 bits. Green's two products share the
// floor: their low parts are added before it.
struct Split {
    std::int32_t high, low;
};
constexpr Split split(std::int64_t k) { return {std::int32_t((255 * k) >> 16), std::int32_t((255 * k) & 0xFFFF)}; }
constexpr Split R_V = split(KR_V), G_U = split(KG_U), G_V = split(KG_V), B_U = split(KB_U);

unsigned char clamped(std::int32_t v) { return static_cast<unsigned char>(std::clamp(v >> 12, 0, 255)); }

}  // namespace

void rgb_row(const PIXEL_YC *in, int width, unsigned char *out) {
    for (int x = 0; x < width; ++x, out += 3) {
        const PIXEL_YC p = in[x];
        if (p.y < -8191 || p.y > 8191 || p.cb < -8191 || p.cb > 8191 || p.cr < -8191 || p.cr > 8191) {
            const Rgb c = rgb_of(p);
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            continue;
        }
        const std::int32_t y = 255 * std::int32_t(p.y) + 2048, u = p.cb, v = p.cr;
        out[0] = clamped(y + R_V.high * v + ((R_V.low * v) >> 16));
        out[1] = clamped(y - G_U.high * u - G_V.high * v + ((-(G_U.low * u + G_V.low * v)) >> 16));
        out[2] = clamped(y + B_U.high * u + ((B_U.low * u) >> 16));
    }
}

Rgb rgb_of(PIXEL_YC p) {
    const std::int64_t y = std::int64_t(p.y) << 16, u = p.cb, v = p.cr;
    return {channel(y + KR_V * v), channel(y - KG_U * u - KG_V * v), channel(y + KB_U * u)};
}

void write_png(const std::string &path, const PIXEL_YC *image, int width, int height, int pitch) {
    const std::string png = encode_png_rows(width, height, 3, [&](int y, unsigned char *row) {
        rgb_row(image + std::ptrdiff_t(y) * pitch, width, row);
        return static_cast<const unsigned char *>(row);
    });
    if (png.empty())
        throw OutputError(path + ": cannot encode a picture of " + std::to_string(width) + "x" +
                          std::to_string(height));
    write_file(path, png);
}
