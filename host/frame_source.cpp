#include "host/frame_source.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Poison for the pixels between w and the pitch: a plug-in that read them would
// see extremes and measure something else.
constexpr PIXEL_YC PADDING = {32767, -32768, 32767};

}  // namespace

FrameSource::FrameSource(Clip &clip, int pitch, bool guarded) : clip_(clip), pitch_(pitch), guarded_(guarded) {}

FrameSource::~FrameSource() = default;

// Never empty, so that even an image of no rows has an address.
std::size_t FrameSource::image_size() const {
    return std::max<std::size_t>(std::size_t(pitch_) * clip_.height(), 1);
}

void FrameSource::lay_out(int n, PIXEL_YC *image, std::size_t size) {
    std::fill_n(image, size, PADDING);
    clip_.read_frame(n, image, pitch_);
}

// Ends right after the w pixels of row h - 1, the last a plug-in may read.
std::unique_ptr<GuardedMemory> FrameSource::guarded_image(int n) {
    const int h = clip_.height(), w = clip_.width();
    const std::size_t pixels = h > 0 ? std::size_t(h - 1) * pitch_ + w : 0;
    const std::size_t bytes = pixels * sizeof(PIXEL_YC);
    auto image = std::make_unique<GuardedMemory>(bytes, bytes);
    if (!image->ok()) throw std::bad_alloc();
    auto *p = reinterpret_cast<PIXEL_YC *>(image->data());
    lay_out(n, p, pixels);
    const std::size_t row = std::size_t(pitch_) * sizeof(PIXEL_YC);
    if (!image->restrict_to_rows(p + pitch_, row, std::size_t(std::max(w, 0)) * sizeof(PIXEL_YC),
                                 h - 1))
        throw std::bad_alloc();
    return image;
}

PIXEL_YC *FrameSource::edit_image(int n) {
    if (guarded_) {
        // Read-only: a write to it faults, so no copy is kept to compare with.
        guarded_edit_.reset();
        guarded_edit_ = guarded_image(n);
        return reinterpret_cast<PIXEL_YC *>(guarded_edit_->data());
    }
    const std::size_t size = image_size();
    edit_image_.resize(size);
    lay_out(n, edit_image_.data(), size);
    source_image_ = edit_image_;
    return edit_image_.data();
}

bool FrameSource::edit_image_written() const {
    return !guarded_ && std::memcmp(edit_image_.data(), source_image_.data(),
                                    edit_image_.size() * sizeof(PIXEL_YC)) != 0;
}

// A small cache of laid-out frames: a scan holds two images at once and the
// frame callback one more, so a few slots keep every live pointer valid.
PIXEL_YC *FrameSource::cached_image(int n) {
    // A clip that holds its frames in memory in the plug-in's layout is served
    // in place; the plug-in only reads images.
    if (pitch_ == clip_.width() && !guarded_)
        if (const PIXEL_YC *frame = clip_.resident_frame(n)) return const_cast<PIXEL_YC *>(frame);
    constexpr std::size_t SLOTS = 8;
    const std::size_t size = image_size();
    if (cache_.size() < SLOTS) cache_.resize(SLOTS);
    CachedFrame *slot = nullptr;
    for (CachedFrame &c : cache_)
        if (c.frame == n && (guarded_ ? c.guarded != nullptr : c.image.size() == size)) slot = &c;
    if (!slot) {
        slot = &*std::min_element(cache_.begin(), cache_.end(),
                                  [](const CachedFrame &a, const CachedFrame &b) {
                                      return a.used < b.used;
                                  });
        slot->frame = -1;
        if (guarded_) {
            slot->guarded.reset();  // before the next one is allocated
            slot->guarded = guarded_image(n);
        } else {
            slot->image.resize(size);
            lay_out(n, slot->image.data(), size);
        }
        slot->frame = n;
    }
    slot->used = ++cache_clock_;
    return guarded_ ? reinterpret_cast<PIXEL_YC *>(slot->guarded->data()) : slot->image.data();
}
