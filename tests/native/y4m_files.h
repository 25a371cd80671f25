// YUV4MPEG2 clips the reader's tests write themselves, and what they expect
// of them: shared by the native reader tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/clip.h"

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime has this; GCC installs no header declaring it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

// The largest single allocation made while one is alive.
inline namespace y4m_files {

// The counters are static because the malloc hook is a plain function with no object to reach, so
// watches share them: a second watch resets the first one's figure, and ending either stops the
// recording. Call available() before the allocations of interest, since it installs the hooks;
// without them largest() stays 0.
class AllocationWatch {
public:
    AllocationWatch() {
        // Cleared before watching starts, so no size recorded under this watch is wiped.
        largest_ = 0;
        watching_ = true;
    }
    ~AllocationWatch() { watching_ = false; }
    std::size_t largest() const { return largest_; }
    static bool available() {
#if defined(__SANITIZE_ADDRESS__)
        // A static local, so the hooks go in once per process, on the first call, and later calls
        // return that same answer.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(
                                          [](const volatile void *, std::size_t size) {
                                              // Runs inside malloc, so it only touches atomics and
                                              // must not allocate.
                                              if (watching_ && size > largest_) largest_ = size;
                                          },
                                          [](const volatile void *) {}) != 0;
        return installed;
#else
        return false;
#endif
    }

private:
    static inline std::atomic<bool> watching_{false};
    static inline std::atomic<std::size_t> largest_{0};
};

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velthane_clip_test.XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern then holds the real directory name.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }

    std::string write(const std::string &name, const std::string &bytes) const {
        const fs::path file = path_ / name;
        // The temporary stream closes at the end of this statement, so the bytes are flushed
        // before the path is returned. Binary mode keeps sample bytes equal to a newline
        // unchanged.
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return file.string();
    }

private:
    fs::path path_;
};

struct Layout {
    std::string tag;   // the C tag, "" for none
    int div_x, div_y;  // chroma subsampling; 0 for no chroma planes
    int bytes;         // per sample
};

// Rounds up, so an odd edge keeps its chroma sample: 5 pixels at div 2 give 3.
inline int chroma_size(int n, int div) { return div == 0 ? 0 : (n + div - 1) / div; }

// Low byte first: 0x0102 in two bytes is written as 02 01.
inline void put(std::string &out, unsigned v, int bytes) {
    out += char(v & 0xff);
    if (bytes == 2) out += char(v >> 8);
}

// One frame's planes: Y from luma(x, y), Cb and Cr from chroma(plane, cx, cy).
template <class Luma, class Chroma>
std::string planes(const Layout &l, int w, int h, Luma luma, Chroma chroma) {
    std::string out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put(out, luma(x, y), l.bytes);
    // With a divisor of 0 these loops run no times, leaving luma alone.
    for (int plane = 0; plane < 2; ++plane)
        for (int y = 0; y < chroma_size(h, l.div_y); ++y)
            for (int x = 0; x < chroma_size(w, l.div_x); ++x)
                put(out, chroma(plane, x, y), l.bytes);
    return out;
}

inline std::string solid(const Layout &l, int w, int h, unsigned Y, unsigned Cb, unsigned Cr) {
    return planes(
        l, w, h, [&](int, int) { return Y; },
        [&](int plane, int, int) { return plane == 0 ? Cb : Cr; });
}

// frame_params is appended directly to FRAME, so it must bring its own leading space.
inline std::string y4m(const std::string &params, const std::vector<std::string> &frames,
                       const std::string &frame_params = "") {
    std::string out = "YUV4MPEG2 " + params + "\n";
    for (const std::string &f : frames) out += "FRAME" + frame_params + "\n" + f;
    return out;
}

inline std::vector<PIXEL_YC> read(Clip &clip, int n) {
    // The pitch equals the width, so pixel (x, y) is at y * width + x.
    std::vector<PIXEL_YC> frame(std::size_t(clip.width()) * clip.height());
    clip.read_frame(n, frame.data(), clip.width());
    return frame;
}

// The conversion, written independently of the reader's integer code.
inline short expect_y(long v, int bits) {
    // Scales the 8-bit levels to the depth: at 10 bits s is 4, so 64 gives 0 and 940 gives 876 *
    // 4096 / 876 = 4096.
    const double s = std::ldexp(1.0, bits - 8);
    return short(std::lround((v - 16 * s) * 4096 / (219 * s)));
}
inline short expect_c(long v, int bits) {
    const double s = std::ldexp(1.0, bits - 8);
    // At 8 bits, 128 gives 0, 240 gives 2048 and 16 gives -2048.
    return short(std::lround((v - 128 * s) * 4096 / (224 * s)));
}

inline bool same(const PIXEL_YC &a, const PIXEL_YC &b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// Copies p first, so an argument such as a call is evaluated once.
#define EXPECT_PIXEL(p, Y, CB, CR) \
    do {                           \
        const PIXEL_YC p_ = (p);   \
        EXPECT_EQ(p_.y, Y);        \
        EXPECT_EQ(p_.cb, CB);      \
        EXPECT_EQ(p_.cr, CR);      \
    } while (0)

}  // namespace y4m_files
