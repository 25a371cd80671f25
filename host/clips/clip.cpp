/*
 * Serves frames held in memory and chooses what a path opens. make_memory_clip checks every
 * frame's size once, so MemoryClip's read_frame has only the frame number to check before it
 * copies.
 */
#include "clip.h"

#include <algorithm>

namespace {

class MemoryClip final : public Clip {
public:
    MemoryClip(std::string name, int width, int height, std::vector<std::vector<PIXEL_YC>> frames)
        : Clip(std::move(name), width, height, static_cast<int>(frames.size())),
          frames_(std::move(frames)) {}

    // Copies row by row because pitch may exceed the width; frames_ does not change after
    // construction, so threads can read at once without a lock.
    void read_frame(int n, PIXEL_YC *dst, int pitch) override {
        if (n < 0 || n >= frame_count())
            throw ClipError(name() + ": frame " + std::to_string(n) + " out of range 0.." +
                            std::to_string(frame_count() - 1));
        const std::vector<PIXEL_YC> &frame = frames_[n];
        for (int row = 0; row < height(); ++row)
            std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(row) * width(), width(),
                        dst + static_cast<std::ptrdiff_t>(row) * pitch);
    }

private:
    std::vector<std::vector<PIXEL_YC>> frames_;
};

}  // namespace

std::unique_ptr<Clip> make_memory_clip(std::string name, int width, int height,
                                       std::vector<std::vector<PIXEL_YC>> frames) {
    // A short frame would let read_frame run past its end, so none gets in.
    for (const auto &frame : frames)
        if (frame.size() != static_cast<size_t>(width) * height)
            throw ClipError(name + ": a frame does not hold width x height pixels");
    return std::make_unique<MemoryClip>(std::move(name), width, height, std::move(frames));
}

std::unique_ptr<Clip> open_clip(const std::string &path, const OpenOptions &options) {
    return path.empty() ? make_sample_clip() : open_y4m(path, options);
}
