// The images a session hands the plug-in: frames of the clip laid out with
// the session's pitch.
#pragma once

#include <memory>
#include <vector>

#include "host/clip.h"
#include "host/guarded_memory.h"

class FrameSource {
public:
    // guarded: each image in memory of its own that ends right after the w
    // pixels of row h - 1, read-only, and with no access at all to each whole
    // page that holds none of the pixels of rows 1 .. h - 1.
    FrameSource(Clip &clip, int pitch, bool guarded);
    ~FrameSource();
    FrameSource(const FrameSource &) = delete;
    FrameSource &operator=(const FrameSource &) = delete;

    Clip &clip() const { return clip_; }
    int pitch() const { return pitch_; }

    // Frame n as the image being rendered (ycp_edit); valid until the next
    // call. Throws ClipError when the frame cannot be read, std::bad_alloc
    // when there is no memory for it.
    PIXEL_YC *edit_image(int n);
    // Whether the edit image differs from the frame it was laid out from.
    bool edit_image_written() const;
    // Frame n from a small cache of laid-out frames; throws as edit_image.
    PIXEL_YC *cached_image(int n);

private:
    struct CachedFrame {
        int frame = -1;
        unsigned long long used = 0;
        std::vector<PIXEL_YC> image;
        std::unique_ptr<GuardedMemory> guarded;  // instead of image, with guarded images
    };
    std::size_t image_size() const;
    void lay_out(int n, PIXEL_YC *image, std::size_t size);
    std::unique_ptr<GuardedMemory> guarded_image(int n);

    Clip &clip_;
    int pitch_;
    bool guarded_;
    std::vector<PIXEL_YC> edit_image_, source_image_;
    std::unique_ptr<GuardedMemory> guarded_edit_;
    std::vector<CachedFrame> cache_;
    unsigned long long cache_clock_ = 0;
};
