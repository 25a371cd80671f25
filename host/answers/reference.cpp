#include "host/answers/reference.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "host/answers/crafted_values.h"

namespace {

// The workers' luma (two frames each) stays within this, or is one worker's.
constexpr std::int64_t CRAFTED_BYTES = std::int64_t{512} << 20;
// Workers at most: the picker picks runs of five consecutive frames.
constexpr int MOST_WORKERS = 3;

// The luma of rows 1 .. h - 1 (the metric never reads row 0), rows w apart.
void copy_luma(const PIXEL_YC *from, int pitch, int w, int h, short *to) {
    for (int row = 1; row < h; ++row) {
        const PIXEL_YC *src = from + std::ptrdiff_t(std::int64_t(row) * pitch);
        short *dst = to + std::ptrdiff_t(std::int64_t(row) * w);
        for (int x = 0; x < w; ++x) dst[x] = src[x].y;
    }
}

}  // namespace

CraftedPairs::CraftedPairs(int width, int height, Release release)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), release_(std::move(release)) {
    const std::size_t pixels = std::size_t(width_) * std::size_t(height_);
    const std::int64_t room = std::max<std::int64_t>(2 * std::int64_t(pixels) * std::int64_t(sizeof(short)), 1);
    const int cores = int(std::max(std::thread::hardware_concurrency(), 2u)) - 1;
    const int workers = int(std::clamp<std::int64_t>(CRAFTED_BYTES / room, 1, std::min(cores, MOST_WORKERS)));
    try {
        // Each worker's images are allocated here, where running out of
        // memory is a plain error of the command.
        for (int i = 0; i < workers; ++i) {
            Room r{std::unique_ptr<short[]>(new short[pixels]), std::unique_ptr<short[]>(new short[pixels])};
            workers_.emplace_back([this, r = std::move(r)]() mutable { work(std::move(r)); });
        }
    } catch (...) {
        stop();
        throw;
    }
}

CraftedPairs::~CraftedPairs() { stop(); }

void CraftedPairs::stop() {
    std::deque<Pair> dropped;
    {
        std::lock_guard<SlimMutex> lock(mutex_);
        stopping_ = true;
        dropped.swap(queued_);
    }
    work_.notify_all();
    for (std::thread &t : workers_) t.join();
    if (release_)
        for (const Pair &p : dropped) {
            release_(p.before);
            release_(p.frame);
        }
}

void CraftedPairs::frame_shown(Host &host, int n, const std::optional<int> &fine) {
    if (!picker_.pick(n, fine) || n < 1) return;
    // Frame n - 1 first: asking for a frame makes it the session's cursor, which must end at n.
    host.image(n - 1);
    const PIXEL_YC *before = host.hold_image(n - 1);
    host.image(n);
    const PIXEL_YC *frame = nullptr;
    try {
        frame = host.hold_image(n);
    } catch (...) {
        host.release_image(before);
        throw;
    }
    measure(n, before, frame, host.pitch());
}

void CraftedPairs::measure(int n, const PIXEL_YC *before, const PIXEL_YC *frame, int pitch) {
    std::lock_guard<SlimMutex> lock(mutex_);
    queued_.push_back({n, before, frame, pitch});
    // A busy worker takes the next pair when done: another is woken only
    // when none is busy or pairs wait.
    if (idle_ > 0 && (measuring_ == 0 || queued_.size() > 1)) work_.notify_one();
}

std::vector<Reference> CraftedPairs::references() {
    std::unique_lock<SlimMutex> lock(mutex_);
    caller_waits_ = true;
    while (!queued_.empty() || measuring_ > 0) done_.wait(lock);
    caller_waits_ = false;
    std::vector<Reference> out = references_;
    std::stable_sort(out.begin(), out.end(), [](const Reference &a, const Reference &b) { return a.frame < b.frame; });
    return out;
}

void CraftedPairs::work(Room room) {
    std::unique_lock<SlimMutex> lock(mutex_);
    for (;;) {
        ++idle_;
        while (!stopping_ && queued_.empty()) work_.wait(lock);
        --idle_;
        if (stopping_) return;
        const Pair p = queued_.front();
        queued_.pop_front();
        ++measuring_;
        lock.unlock();
        copy_luma(p.before, p.pitch, width_, height_, room.before.get());
        copy_luma(p.frame, p.pitch, width_, height_, room.frame.get());
        if (release_) {
            release_(p.before);
            release_(p.frame);
        }
        const CraftedValues v = crafted_values(room.before.get(), room.frame.get(), width_, height_);
        const Reference r{p.n, v.pair, std::min(v.top_first, v.bottom_first), v.top_first, v.bottom_first};
        lock.lock();
        references_.push_back(r);
        --measuring_;
        if (caller_waits_ && queued_.empty() && measuring_ == 0) done_.notify_all();
    }
}
