#include "host/session/frame_source.h"

#include <windows.h>

#include <algorithm>
#include <new>

#include "host/system/errors.h"

namespace {

// Poison for the pixels between w and the pitch: a plug-in that read them would
// see extremes and measure something else.
constexpr PIXEL_YC PADDING = {32767, -32768, 32767};

// Images the pool reads ahead when left to choose: about this many bytes of them.
constexpr std::int64_t READ_AHEAD_BYTES = std::int64_t{64} << 20;
constexpr int MOST_READ_AHEAD = 8, MOST_THREADS = 4;
// Smaller images are read on the calling thread when asked for. A frame read
// on another thread is handed over (a wake under Wine), and converted and
// then measured slower there (the caches of another processor, the
// contention of several threads): measured whole commands, reading ahead
// gained nothing at 480x360 (1,036,800 bytes), 14 % at 640x480 and 19 % at
// 720x480.
constexpr std::int64_t LEAST_READ_AHEAD_BYTES = std::int64_t{3} << 19;  // 1.5 MiB
// Images pinned at most at once: the edit image, two fetched ones, the picture shown.
constexpr int PINNED = 4;
// Images held for other threads (hold) at most at once, within HELD_BYTES
// (at least two: a frame and its predecessor).
constexpr int MOST_HELD = 8;
constexpr std::int64_t HELD_BYTES = std::int64_t{128} << 20;
// The most memory the pool's images may take, read-ahead included: with the
// program, Wine, the images held and the crafted pairs' copies of the luma
// (host/answers/reference.h) it stays within what the 32-bit process can
// address (measured: about 3 GB under Wine).
constexpr std::int64_t MOST_POOL_BYTES = std::int64_t{2} << 30;
// A 32-bit process maps its pool a second time for filling (GuardedMemory's
// second view) while the whole pool is at most this large: up to 4K frames.
constexpr std::int64_t SECOND_VIEW_BYTES = std::int64_t{512} << 20;

std::int64_t image_pixels(const Clip &clip, int pitch, bool guarded) {
    const int w = std::max(clip.width(), 0), h = std::max(clip.height(), 0);
    // Guarded images end right after row h - 1's pixels; others are never
    // empty, so that even an image of no rows has an address.
    return guarded ? (h > 0 ? std::int64_t(h - 1) * pitch + w : 0) : std::max<std::int64_t>(std::int64_t(pitch) * h, 1);
}

// A clip read at random: any frame asked for is read, and the frames after it
// ahead of time; a frame that failed is read again when asked again. A clip
// that holds its frames in the plug-in's layout has them served in place.
class RandomAccessFrames final : public FrameSource {
public:
    RandomAccessFrames(Clip &clip, int pitch, bool guarded, int read_ahead)
        : FrameSource(clip, pitch, guarded, resident(clip, pitch, guarded) ? 0 : read_ahead),
          resident_(resident(clip, pitch, guarded)) {
        start_workers(MOST_THREADS);
    }
    ~RandomAccessFrames() override { stop_workers(); }

    bool has_frame(int n) override { return n >= 0 && n < clip_.frame_count(); }

private:
    static bool resident(Clip &clip, int pitch, bool guarded) {
        return !guarded && pitch == clip.width() && clip.frame_count() > 0 && clip.resident_frame(0) != nullptr;
    }

    const PIXEL_YC *in_place(int n) const override { return resident_ ? clip_.resident_frame(n) : nullptr; }

    bool kept(int frame) const override { return frame >= cursor_ - 1 && frame <= cursor_ + read_ahead_; }

    // At most half of read_ahead frames after the cursor are in the pool or being read.
    bool worker_wanted() override {
        int ahead = 0;
        const int last = std::min(cursor_ + read_ahead_, clip_.frame_count() - 1);
        for (int k = std::max(cursor_ + 1, 0); k <= last; ++k) ahead += find(k) != nullptr;
        return ahead < last - cursor_ && ahead <= read_ahead_ / 2;
    }

    bool read_missing(std::unique_lock<SlimMutex> &lock, int n) override {
        Slot *free = victim(false);
        if (!free) return false;
        const auto start = std::chrono::steady_clock::now();
        fill(lock, *free, n);
        wait_ns_ += nanoseconds_since(start);
        return true;
    }

    void forget_failed(Slot &slot) override {
        slot.state = Slot::empty;
        slot.frame = -1;
    }

    // The first frame of the read-ahead not in the pool.
    bool work_once(std::unique_lock<SlimMutex> &lock) override {
        const int count = clip_.frame_count();
        for (int k = std::max(cursor_ + 1, 0); k <= cursor_ + read_ahead_ && k < count; ++k) {
            if (find(k)) continue;
            Slot *slot = victim(true);
            if (!slot) return false;
            fill(lock, *slot, k);
            return true;
        }
        return false;
    }

    // Fills slot with frame n, the lock released meanwhile.
    void fill(std::unique_lock<SlimMutex> &lock, Slot &slot, int n) {
        begin_fill(slot, n);
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        const std::string error = error_of(n, [&] {
            if (!prepare(slot)) throw std::bad_alloc();
            clip_.read_frame(n, slot.fill, pitch_);
            if (!protect(slot)) throw std::bad_alloc();
            slot.visible = true;
        });
        read_ns_ += nanoseconds_since(start);
        lock.lock();
        end_fill(slot, error);
    }

    const bool resident_;
};

}  // namespace

std::int64_t nanoseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

std::unique_ptr<FrameSource> FrameSource::open(Clip &clip, int pitch, bool guarded, int read_ahead) {
    if (clip.one_pass()) return open_one_pass_frames(clip, pitch, guarded, read_ahead);
    return std::make_unique<RandomAccessFrames>(clip, pitch, guarded, read_ahead);
}

FrameSource::FrameSource(Clip &clip, int pitch, bool guarded, int read_ahead)
    : clip_(clip), pitch_(pitch), guarded_(guarded) {
    const std::int64_t pixels = image_pixels(clip, pitch, guarded);
    bytes_ = std::size_t(pixels) * sizeof(PIXEL_YC);
    if (read_ahead == READ_AHEAD_AUTO)
        read_ahead = pixels * 6 < LEAST_READ_AHEAD_BYTES
                         ? 0
                         : int(std::clamp<std::int64_t>(READ_AHEAD_BYTES / (pixels * 6), 1, MOST_READ_AHEAD));
    const std::int64_t fits = MOST_POOL_BYTES / std::max<std::int64_t>(std::int64_t(bytes_), 1) - PINNED - 1;
    read_ahead_ = int(std::clamp<std::int64_t>(read_ahead, 0, std::max<std::int64_t>(fits, 0)));
    most_held_ = int(std::clamp<std::int64_t>(HELD_BYTES / std::max<std::int64_t>(std::int64_t(bytes_), 1), 2, MOST_HELD));
    // Held images keep their slots: as many more, so that reading ahead goes on.
    slots_.resize(PINNED + most_held_ + read_ahead_ + 1);
    second_views_ = sizeof(void *) == 8 || std::int64_t(slots_.size()) * std::int64_t(bytes_) <= SECOND_VIEW_BYTES;
    for (auto &slot : slots_) slot = std::make_unique<Slot>();
    watch_writes(*this);
}

FrameSource::~FrameSource() {
    stop_workers();
    stop_watching_writes(*this);
}

// most: threads the order can use at once.
void FrameSource::start_workers(int most) {
    if (read_ahead_ == 0) return;
    const int cores = int(std::max(std::thread::hardware_concurrency(), 2u)) - 1;
    const int threads = std::clamp(std::min(read_ahead_, cores), 1, std::max(most, 1));
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

void FrameSource::stop_workers() {
    {
        std::lock_guard<SlimMutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread &t : workers_)
        if (t.joinable()) t.join();
}

FrameSource::Slot *FrameSource::find(int n) {
    for (auto &slot : slots_)
        if (slot->frame == n && slot->state != Slot::empty) return slot.get();
    return nullptr;
}

// The slot to fill next: one holding nothing, else the least recently used
// frame no one holds that is not about to be asked for, else new memory; not
// strict, also the least recently used of those about to be asked for.
FrameSource::Slot *FrameSource::victim(bool strict) {
    Slot *best = nullptr;
    int best_rank = 4;
    for (auto &p : slots_) {
        Slot &s = *p;
        if (s.pins > 0 || s.state == Slot::filling) continue;
        const bool allocated = s.memory.load() != nullptr;
        int rank;
        if (allocated && (s.state == Slot::empty || s.state == Slot::failed)) rank = 0;
        else if (!allocated) rank = 2;
        else if (!kept(s.frame)) rank = 1;
        else if (!strict) rank = 3;
        else continue;
        if (rank < best_rank || (rank == best_rank && s.used < best->used)) {
            best = &s;
            best_rank = rank;
        }
    }
    return best;
}

bool FrameSource::protect(Slot &slot) {
    GuardedMemory &m = *slot.memory.load();
    if (!guarded_) return m.make_read_only();
    const int h = clip_.height(), w = std::max(clip_.width(), 0);
    if (h < 2) return m.restrict_to_rows(m.data(), 0, 0, 0);
    return m.restrict_to_rows(slot.pixels + pitch_, std::size_t(pitch_) * sizeof(PIXEL_YC),
                              std::size_t(w) * sizeof(PIXEL_YC), h - 1);
}

// Makes slot's memory ready to be filled: allocated, writable at fill, padded;
// false when there is no memory for it.
bool FrameSource::prepare(Slot &slot) {
    if (!slot.memory.load()) {
        auto memory = std::make_unique<GuardedMemory>(bytes_, guarded_ ? bytes_ : 0, second_views_);
        if (!memory->ok()) return false;
        slot.pixels = reinterpret_cast<PIXEL_YC *>(memory->data());
        slot.fill = reinterpret_cast<PIXEL_YC *>(memory->fill_data());
        slot.owned = std::move(memory);
        slot.memory.store(slot.owned.get());
    }
    slot.visible = false;
    if (!slot.memory.load()->begin_fill()) return false;
    if (!slot.padded) {
        // Once: the clip writes each row's w pixels and leaves the rest alone.
        std::fill_n(slot.fill, bytes_ / sizeof(PIXEL_YC), PADDING);
        slot.padded = true;
    }
    return true;
}

std::string FrameSource::error_of(int n, const std::function<void()> &read) {
    try {
        read();
        return "";
    } catch (const ClipError &e) {
        return e.what();
    } catch (const std::bad_alloc &) {
        return "frame " + std::to_string(n) + ": no memory for its image";
    } catch (const std::exception &e) {
        return clip_.name() + ": frame " + std::to_string(n) + ": " + e.what();
    }
}

void FrameSource::begin_fill(Slot &slot, int frame) {
    slot.frame = frame;
    slot.state = Slot::filling;
    slot.error.clear();
    if (slot.written.exchange(false)) slot.padded = false;  // the plug-in may have written anywhere
}

void FrameSource::end_fill(Slot &slot, const std::string &error) {
    if (!error.empty()) {
        slot.state = Slot::failed;
        slot.error = error;
    } else {
        slot.state = Slot::ready;
        ++frames_read_;
    }
    settle(slot);
}

void FrameSource::settle(Slot &slot) {
    slot.used = ++clock_;
    if (waiting_ > 0) ready_.notify_all();
}

// Wakes a worker when one is idle and it has a frame to read.
void FrameSource::wake_workers() {
    if (idle_ > 0 && worker_wanted()) work_.notify_one();
}

void FrameSource::wait_for_frame(std::unique_lock<SlimMutex> &lock) {
    const auto start = std::chrono::steady_clock::now();
    ++waiting_;
    ready_.wait(lock);
    --waiting_;
    wait_ns_ += nanoseconds_since(start);
}

void FrameSource::pin(Slot &slot, Use use) {
    Slot **held = use == Use::edit ? &edit_ : use == Use::shown ? &shown_ : nullptr;
    if (held) {
        if (*held) --(*held)->pins;
        *held = &slot;
    } else {
        if (fetched_[1]) --fetched_[1]->pins;
        fetched_[1] = fetched_[0];
        fetched_[0] = &slot;
    }
    ++slot.pins;
}

const PIXEL_YC *FrameSource::image(int n, Use use) {
    if (const PIXEL_YC *frame = in_place(n)) return frame;
    std::unique_lock<SlimMutex> lock(mutex_);
    cursor_ = n;
    asked(n);
    if (!workers_.empty()) wake_workers();  // read on from here
    for (;;) {
        Slot *slot = find(n);
        if (slot && slot->state == Slot::ready) {
            pin(*slot, use);
            slot->used = ++clock_;
            return slot->pixels;
        }
        if (slot && slot->state == Slot::failed) {
            const std::string error = slot->error;
            forget_failed(*slot);
            throw ClipError(error);
        }
        if (!slot && read_missing(lock, n)) continue;
        // Being read on another thread, or every buffer busy: wait for a change.
        wake_workers();
        wait_for_frame(lock);
    }
}

void FrameSource::work() {
    std::unique_lock<SlimMutex> lock(mutex_);
    while (!stopping_) {
        if (!work_once(lock)) {
            ++idle_;
            work_.wait(lock);
            --idle_;
        }
    }
}

int FrameSource::take_writes(int &frame) {
    const int writes = writes_.exchange(0);
    if (writes == 0) return 0;
    frame = written_frame_.load();
    std::lock_guard<SlimMutex> lock(mutex_);
    for (auto &p : slots_) {
        Slot &s = *p;
        if (s.state == Slot::filling || !s.written.exchange(false)) continue;  // fill sees to it
        s.visible = false;
        s.padded = false;
        s.state = Slot::empty;
        s.frame = -1;
    }
    return writes;
}

const PIXEL_YC *FrameSource::hold(int n) {
    if (const PIXEL_YC *frame = in_place(n)) return frame;
    std::unique_lock<SlimMutex> lock(mutex_);
    hold_waits_ = true;
    while (held_ >= most_held_) released_.wait(lock);
    hold_waits_ = false;
    Slot *slot = find(n);
    if (!slot || slot->state != Slot::ready) throw HostError("frame " + std::to_string(n) + " is not in the pool to hold");
    ++slot->pins;
    ++held_;
    return slot->pixels;
}

void FrameSource::release(const PIXEL_YC *image) {
    std::lock_guard<SlimMutex> lock(mutex_);
    for (auto &p : slots_) {
        Slot &s = *p;
        if (s.pixels != image || s.pins == 0) continue;
        --s.pins;
        --held_;
        if (hold_waits_) released_.notify_one();
        // The slot may be the one a reader waits for.
        if (waiting_ > 0) ready_.notify_all();
        wake_workers();
        return;
    }
}

bool FrameSource::noted_write(const void *address) {
    for (auto &p : slots_) {
        Slot &s = *p;
        GuardedMemory *m = s.memory.load();
        if (!m || !s.visible.load() || !m->holds(address)) continue;
        m->protection_lifted();  // the fault handler lets the write through
        s.written = true;
        written_frame_ = s.frame;
        ++writes_;
        return true;
    }
    return false;
}
