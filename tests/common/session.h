// Sessions of the stand-in host on small clips built by the test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/session/host.h"
#include "tests/common/metric_cases.h"

// A clip of n frames of w x h pixels, each filled with one value per frame.
inline std::unique_ptr<Clip> flat_clip(int n, int w = 8, int h = 8) {
    std::vector<std::vector<PIXEL_YC>> frames;
    for (int i = 0; i < n; ++i)
        frames.emplace_back(size_t(w) * h, PIXEL_YC{short(1000 + i), 0, 0});
    return make_memory_clip("flat", w, h, std::move(frames));
}

// A two-frame clip: prev then cur, shown through the plug-in at frame 1.
inline std::unique_ptr<Host> pair_session(const MetricCase &c) {
    std::vector<std::vector<PIXEL_YC>> frames{c.prev.packed(), c.cur.packed()};
    auto host = std::make_unique<Host>(make_memory_clip(c.name, c.cur.w, c.cur.h, std::move(frames)),
                                       HostOptions{"", c.cur.pitch});
    host->filter().track[1] = c.gain;  // any value the host holds, not only the slider's range
    return host;
}

// "Quillmere 縞:<value>" in code page 932.
inline std::string final_title(int value) {
    return "Quillmere \x8E\xC8:" + std::to_string(value);
}
