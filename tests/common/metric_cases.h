// Metric cases with values worked out by hand from the definition, shared by
// the native tests (direct calls) and the Wine tests (through the real DLL).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/pixel.h"

struct Image {
    int w = 0, h = 0, pitch = 0;
    std::vector<PIXEL_YC> pixels;  // h rows of pitch pixels

    Image(int w_, int h_, int pitch_) : w(w_), h(h_), pitch(pitch_), pixels(size_t(pitch_) * h_) {
        // Padding beyond w holds extremes, so reading it would change results.
        for (int r = 0; r < h; ++r)
            for (int x = w; x < pitch; ++x) at(r, x) = {32767, -32768, 32767};
    }
    PIXEL_YC &at(int r, int x) { return pixels[size_t(r) * pitch + x]; }
    void fill_row(int r, PIXEL_YC v) {
        for (int x = 0; x < w; ++x) at(r, x) = v;
    }
    // The w x h pixels without padding.
    std::vector<PIXEL_YC> packed() const {
        std::vector<PIXEL_YC> out;
        for (int r = 0; r < h; ++r)
            out.insert(out.end(), pixels.begin() + size_t(r) * pitch,
                       pixels.begin() + size_t(r) * pitch + w);
        return out;
    }
};

constexpr PIXEL_YC NOMINAL_HIGH = {4096, 2048, 2048};
constexpr PIXEL_YC NOMINAL_LOW = {0, -2048, -2048};
constexpr PIXEL_YC ALL_MAX = {32767, 32767, 32767};
constexpr PIXEL_YC ALL_MIN = {-32768, -32768, -32768};

struct MetricCase {
    std::string name;
    Image cur, prev;
    int gain;
    int expected;
};

inline int row_steps(int h) { return h <= 4 ? 0 : (h - 5) / 2 + 1; }

// cur at the nominal maximum everywhere; prev at the nominal minimum in its even
// rows and the maximum in its odd rows. Every g-lane is 8192, every f-lane 0.
inline MetricCase nominal_extremes(std::string name, int w, int h, int pitch, int gain,
                                   int expected) {
    MetricCase c{std::move(name), Image(w, h, pitch), Image(w, h, pitch), gain, expected};
    for (int r = 0; r < h; ++r) {
        c.cur.fill_row(r, NOMINAL_HIGH);
        c.prev.fill_row(r, r % 2 == 0 ? NOMINAL_LOW : NOMINAL_HIGH);
    }
    return c;
}

// cur rows alternate 32767 (even) and -32768 (odd); prev is 32767 everywhere.
// Grouped, both lanes saturate at 32767 and cancel; each exact sample adds
// 65535 + 65535 to g and nothing to f.
inline MetricCase alternating_extremes(std::string name, int w, int h, int gain, int expected) {
    MetricCase c{std::move(name), Image(w, h, w), Image(w, h, w), gain, expected};
    for (int r = 0; r < h; ++r) {
        c.cur.fill_row(r, r % 2 == 0 ? ALL_MAX : ALL_MIN);
        c.prev.fill_row(r, ALL_MAX);
    }
    return c;
}

inline MetricCase swapped(const MetricCase &c) {
    return {c.name + " swapped", c.prev, c.cur, c.gain, c.expected};
}

inline std::vector<MetricCase> metric_cases() {
    std::vector<MetricCase> cases;
    auto add = [&](MetricCase c) {
        cases.push_back(swapped(c));
        cases.push_back(std::move(c));
    };
    // One row step: three saturating groups give 3 * 32767 where exact sums give 98304.
    add(nominal_extremes("w4 grouped saturation", 4, 5, 4, 12, ((3 * 32767) >> 4) >> 4));  // 383
    add(nominal_extremes("w1 exact only", 1, 5, 1, 12, ((3 * 8192) >> 4) >> 4));           // 96
    add(nominal_extremes("w5 groups and tail", 5, 5, 5, 12, ((3 * 32767 + 3 * 8192) >> 4) >> 4));  // 479
    add(nominal_extremes("w2 one group two singles", 2, 5, 2, 12, ((32767 + 2 * 8192) >> 4) >> 4));
    add(nominal_extremes("pitch beyond width", 4, 5, 7, 12, 383));
    // Row steps for h 0..8, read off with shift 0 (gain 16).
    for (int h = 0; h <= 8; ++h)
        add(nominal_extremes("h" + std::to_string(h), 4, h, 4, 16, row_steps(h) * ((3 * 32767) >> 4)));
    // Shift counts: gain 0 shifts by 16, 1 by 15, 12 by 4; taken modulo 32.
    const long long big = 98LL * ((768LL * 32767) >> 4);  // w 1024, h 200
    for (int gain : {0, 1, 12, 16, 17, -16})
        add(nominal_extremes("gain " + std::to_string(gain), 1024, 200, 1024, gain,
                             int(big >> ((16u - unsigned(gain)) & 31u))));
    add(alternating_extremes("alternating extremes grouped", 4, 5, 16, 0));
    add(alternating_extremes("alternating extremes exact", 1, 5, 16, (3 * 131070) >> 4));
    // One group (32767 to g and to f) and two exact samples; each sum is shifted on its own.
    add(alternating_extremes("alternating extremes mixed", 2, 6, 16,
                             ((32767 + 2 * 131070) >> 4) - (32767 >> 4)));
    return cases;
}

// An image whose exact total G no longer fits 32 bits: 348 row steps of 3072
// saturated groups each, G = 348 * ((3072 * 32767) >> 4) = 2189359872.
inline MetricCase beyond_32_bits(int gain) {
    const long long g_total = 348LL * ((3072LL * 32767) >> 4);
    long long value = g_total >> ((16u - unsigned(gain)) & 31u);
    return nominal_extremes("beyond 32 bits, gain " + std::to_string(gain), 4096, 700, 4096, gain,
                            value > INT32_MAX ? INT32_MAX : int(value));
}
