#include "host/session/frame_source.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <new>

namespace {

// Poison for the pixels between w and the pitch: a plug-in that read them would
// see extremes and measure something else.
constexpr PIXEL_YC PADDING = {32767, -32768, 32767};

// Images the pool reads ahead when left to choose: about this many bytes of them.
constexpr std::int64_t READ_AHEAD_BYTES = std::int64_t{64} << 20;
constexpr int MOST_READ_AHEAD = 8, MOST_THREADS = 4;
// A stream read in one pass: at 1080p one thread converts a frame in about
// the time the pipe takes to bring one, so three keep ahead of it.
constexpr int MOST_ONE_PASS_THREADS = 3;
// Smaller images are read on the calling thread when asked for: under Wine,
// handing a frame from one thread to another costs about as much as reading
// and converting a 320x240 one.
constexpr std::int64_t LEAST_READ_AHEAD_BYTES = std::int64_t{2} << 20;
// Images pinned at most at once: the edit image, two fetched ones, the picture shown.
constexpr int PINNED = 4;

std::int64_t since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// Every frame source alive, for the fault handler, which must not take locks.
constexpr int MOST_SOURCES = 64;
std::atomic<FrameSource *> sources[MOST_SOURCES];

LONG CALLBACK on_fault(EXCEPTION_POINTERS *e) {
    const EXCEPTION_RECORD &r = *e->ExceptionRecord;
    // Writes only: a read where the plug-in may not read still faults as it should.
    if (r.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r.NumberParameters < 2 ||
        r.ExceptionInformation[0] != 1)
        return EXCEPTION_CONTINUE_SEARCH;
    return FrameSource::note_write(reinterpret_cast<const void *>(r.ExceptionInformation[1]))
               ? EXCEPTION_CONTINUE_EXECUTION
               : EXCEPTION_CONTINUE_SEARCH;
}

void add_source(FrameSource *source) {
    static const PVOID handler = AddVectoredExceptionHandler(1, on_fault);
    (void)handler;
    for (auto &slot : sources) {
        FrameSource *none = nullptr;
        if (slot.compare_exchange_strong(none, source)) return;
    }
}

void remove_source(FrameSource *source) {
    for (auto &slot : sources) {
        FrameSource *self = source;
        if (slot.compare_exchange_strong(self, nullptr)) return;
    }
}

}  // namespace

struct FrameSource::Slot {
    std::unique_ptr<GuardedMemory> owned;
    std::atomic<GuardedMemory *> memory{nullptr};  // owned's, once allocated
    PIXEL_YC *pixels = nullptr;
    int frame = -1;
    enum State { empty, filling, ready, failed } state = empty;
    std::string error;  // failed: why
    unsigned long long used = 0;
    int pins = 0;
    bool padded = false;
    std::atomic<bool> visible{false};  // protected: the plug-in may see it
    std::atomic<bool> written{false};
};

FrameSource::FrameSource(Clip &clip, int pitch, bool guarded, int read_ahead)
    : clip_(clip), pitch_(pitch), guarded_(guarded), one_pass_(clip.one_pass()) {
    const int w = std::max(clip.width(), 0), h = std::max(clip.height(), 0);
    // Guarded images end right after row h - 1's pixels; others are never
    // empty, so that even an image of no rows has an address.
    const std::int64_t pixels = guarded ? (h > 0 ? std::int64_t(h - 1) * pitch + w : 0)
                                        : std::max<std::int64_t>(std::int64_t(pitch) * h, 1);
    bytes_ = std::size_t(pixels) * sizeof(PIXEL_YC);
    resident_ = !guarded && !one_pass_ && pitch == clip.width() && clip.frame_count() > 0 &&
                clip.resident_frame(0) != nullptr;
    if (read_ahead == READ_AHEAD_AUTO)
        read_ahead = pixels * 6 < LEAST_READ_AHEAD_BYTES
                         ? 0
                         : int(std::clamp<std::int64_t>(READ_AHEAD_BYTES / (pixels * 6), 1, MOST_READ_AHEAD));
    read_ahead_ = resident_ ? 0 : std::max(read_ahead, 0);
    slots_.resize(PINNED + read_ahead_ + 1);
    for (auto &slot : slots_) slot = std::make_unique<Slot>();
    add_source(this);
    if (one_pass_)
        watch_ = std::make_unique<InterruptWatch>([this] {
            clip_.abandon();
            // Under the lock: a wait that has not seen the interrupt yet is in ready_ by now.
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.notify_all();
        });
    if (read_ahead_ > 0) {
        const int cores = int(std::max(std::thread::hardware_concurrency(), 2u)) - 1;
        // One pass: consecutive frames on several threads, as many as the clip can read at once.
        const int most = one_pass_ ? std::min(clip.one_pass_readers(), MOST_ONE_PASS_THREADS) : MOST_THREADS;
        const int threads = std::clamp(std::min(read_ahead_, cores), 1, std::max(most, 1));
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
}

FrameSource::~FrameSource() {
    watch_.reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread &t : workers_) t.join();
    remove_source(this);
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
    auto kept = [&](const Slot &s) {
        return s.frame >= cursor_ - 1 && (one_pass_ || s.frame <= cursor_ + read_ahead_);
    };
    Slot *best = nullptr;
    int best_rank = 4;
    for (auto &p : slots_) {
        Slot &s = *p;
        if (s.pins > 0 || s.state == Slot::filling) continue;
        const bool allocated = s.memory.load() != nullptr;
        int rank;
        if (allocated && (s.state == Slot::empty || s.state == Slot::failed)) rank = 0;
        else if (!allocated) rank = 2;
        else if (!kept(s)) rank = 1;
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

// Makes slot's memory ready to be filled: allocated, writable, padded; false
// when there is no memory for it.
bool FrameSource::prepare(Slot &slot) {
    if (!slot.memory.load()) {
        auto memory = std::make_unique<GuardedMemory>(bytes_, guarded_ ? bytes_ : 0);
        if (!memory->ok()) return false;
        slot.pixels = reinterpret_cast<PIXEL_YC *>(memory->data());
        slot.owned = std::move(memory);
        slot.memory.store(slot.owned.get());
    }
    slot.visible = false;
    if (!slot.memory.load()->make_writable()) return false;
    if (!slot.padded) {
        // Once: the clip writes each row's w pixels and leaves the rest alone.
        std::fill_n(slot.pixels, bytes_ / sizeof(PIXEL_YC), PADDING);
        slot.padded = true;
    }
    return true;
}

// Runs read, which fills frame n's image; why it failed, or "" if it did not.
template <class Read>
std::string FrameSource::error_of(int n, Read read) {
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

// Fills slot with frame n of a clip read at random, the lock released meanwhile.
void FrameSource::fill(std::unique_lock<std::mutex> &lock, Slot &slot, int n) {
    slot.frame = n;
    slot.state = Slot::filling;
    slot.error.clear();
    if (slot.written.exchange(false)) slot.padded = false;  // the plug-in may have written anywhere
    lock.unlock();

    const auto start = std::chrono::steady_clock::now();
    const std::string error = error_of(n, [&] {
        if (!prepare(slot)) throw std::bad_alloc();
        clip_.read_frame(n, slot.pixels, pitch_);
        if (!protect(slot)) throw std::bad_alloc();
        slot.visible = true;
    });
    read_ns_ += since(start);

    lock.lock();
    if (!error.empty()) {
        slot.state = Slot::failed;
        slot.error = error;
    } else {
        slot.state = Slot::ready;
        ++frames_read_;
    }
    slot.used = ++clock_;
    if (waiting_ > 0) ready_.notify_all();
}

// One pass: whether the stream's next frame is to be read now, asked for or
// within the read-ahead.
bool FrameSource::next_wanted() const {
    return !ended_ && stream_error_.empty() && (claimed_ <= wanted_ || claimed_ <= cursor_ + read_ahead_);
}

// One pass: fills slot with the stream's next frame, the lock released
// meanwhile. The frame is claimed only once the slot's memory is ready, so
// that every frame claimed is read: the clip gives the frames in turn to
// whoever claimed them, and one never read would hold up those after it.
void FrameSource::fill_next(std::unique_lock<std::mutex> &lock, Slot &slot) {
    slot.frame = -1;
    slot.state = Slot::filling;
    slot.error.clear();
    if (slot.written.exchange(false)) slot.padded = false;  // the plug-in may have written anywhere
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    bool prepared = false;
    try {
        prepared = prepare(slot);
    } catch (const std::bad_alloc &) {
    }
    lock.lock();
    if (!next_wanted()) {  // others read on meanwhile, or the stream stopped
        slot.state = Slot::empty;
        read_ns_ += since(start);
        return;
    }
    const int n = claimed_;
    slot.frame = n;
    std::string error;
    bool got = false;
    if (!prepared) {
        error = "frame " + std::to_string(n) + ": no memory for its image";
    } else {
        ++claimed_;
        wake_workers();  // the frame after it, on another thread
        lock.unlock();
        error = error_of(n, [&] {
            got = clip_.read_numbered(n, slot.pixels, pitch_);
            if (got) {
                if (!protect(slot)) throw std::bad_alloc();
                slot.visible = true;
            }
        });
        lock.lock();
    }
    read_ns_ += since(start);

    if (!error.empty()) {
        // The earliest frame's error is the stream's: every frame after it fails too.
        if (n < error_at_) {
            error_at_ = n;
            stream_error_ = error;
        }
        slot.state = Slot::failed;
        slot.error = error;
    } else if (got) {
        next_ = std::max(next_, n + 1);
        slot.state = Slot::ready;
        ++frames_read_;
    } else {
        ended_ = true;
        end_ = std::min(end_, n);
        slot.state = Slot::empty;
        slot.frame = -1;
    }
    slot.used = ++clock_;
    if (waiting_ > 0) ready_.notify_all();
}

// Wakes a worker when one is idle and the frames read ahead run low: at most
// half of read_ahead frames after the cursor are in the pool or being read.
void FrameSource::wake_workers() {
    if (idle_ == 0) return;
    if (one_pass_) {
        if (next_wanted() && (claimed_ <= wanted_ || claimed_ - cursor_ - 1 <= read_ahead_ / 2))
            work_.notify_one();
        return;
    }
    int ahead = 0;
    const int last = std::min(cursor_ + read_ahead_, clip_.frame_count() - 1);
    for (int k = std::max(cursor_ + 1, 0); k <= last; ++k) ahead += find(k) != nullptr;
    if (ahead < last - cursor_ && ahead <= read_ahead_ / 2) work_.notify_one();
}

void FrameSource::wait_for_frame(std::unique_lock<std::mutex> &lock) {
    const auto start = std::chrono::steady_clock::now();
    ++waiting_;
    ready_.wait(lock);
    --waiting_;
    wait_ns_ += since(start);
}

void FrameSource::read_one_on_this_thread(std::unique_lock<std::mutex> &lock) {
    Slot *slot = victim(false);
    if (!slot) throw ClipError(clip_.name() + ": no room in the pool to read frame " + std::to_string(claimed_));
    fill_next(lock, *slot);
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

bool FrameSource::has_frame(int n) {
    if (n < 0) return false;
    if (!one_pass_) return n < clip_.frame_count();
    std::unique_lock<std::mutex> lock(mutex_);
    wanted_ = std::max(wanted_, n);
    // Frames before the furthest read are there, even while some are still being read.
    while (n >= next_ && n < end_ && n < error_at_ && !interrupted()) {
        if (workers_.empty()) {
            const auto start = std::chrono::steady_clock::now();
            read_one_on_this_thread(lock);
            wait_ns_ += since(start);
        } else {
            wake_workers();
            wait_for_frame(lock);
        }
    }
    // Whatever the interrupt left the reads with, the run was interrupted:
    // the stream may also have ended because its writer got the same Ctrl-C.
    if (n >= next_ && interrupted())
        throw Interrupted("interrupted at frame " + std::to_string(n) + " of " + std::to_string(next_));
    if (n >= next_ && n >= error_at_) throw ClipError(stream_error_);
    return n < next_;
}

const PIXEL_YC *FrameSource::image(int n, Use use) {
    if (resident_)
        if (const PIXEL_YC *frame = clip_.resident_frame(n)) return frame;
    std::unique_lock<std::mutex> lock(mutex_);
    cursor_ = n;
    if (one_pass_) wanted_ = std::max(wanted_, n);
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
            if (!one_pass_) {  // asked again, it is read again
                slot->state = Slot::empty;
                slot->frame = -1;
            }
            throw ClipError(error);
        }
        if (!slot && one_pass_) {
            if (n >= end_)
                throw ClipError(clip_.name() + ": frame " + std::to_string(n) + " out of range 0.." +
                                std::to_string(end_ - 1));
            if (n >= error_at_) throw ClipError(stream_error_);
            if (n < claimed_)  // claimed frames are in the pool until let go
                throw ClipError(clip_.name() + ": frame " + std::to_string(n) +
                                " has gone by: a stream read in one pass cannot go back");
            if (workers_.empty()) {
                const auto start = std::chrono::steady_clock::now();
                read_one_on_this_thread(lock);
                wait_ns_ += since(start);
                continue;
            }
        } else if (!slot) {
            if (Slot *free = victim(false)) {
                const auto start = std::chrono::steady_clock::now();
                fill(lock, *free, n);
                wait_ns_ += since(start);
                continue;
            }
        }
        // Being read on another thread, or every buffer busy: wait for a change.
        wake_workers();
        wait_for_frame(lock);
    }
}

bool FrameSource::next_job(Slot *&slot, int &n) {
    if (one_pass_) {
        if (!next_wanted()) return false;
        slot = victim(claimed_ > wanted_);  // only read ahead: keep what is about to be asked for
        n = -1;  // claimed once the slot is ready
        return slot != nullptr;
    }
    const int count = clip_.frame_count();
    for (int k = std::max(cursor_ + 1, 0); k <= cursor_ + read_ahead_ && k < count; ++k) {
        if (find(k)) continue;
        slot = victim(true);
        n = k;
        return slot != nullptr;
    }
    return false;
}

void FrameSource::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        Slot *slot;
        int n;
        if (next_job(slot, n)) {
            if (one_pass_)
                fill_next(lock, *slot);
            else
                fill(lock, *slot, n);
        } else {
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
    std::lock_guard<std::mutex> lock(mutex_);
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

bool FrameSource::note_write(const void *address) {
    for (auto &entry : sources) {
        FrameSource *source = entry.load();
        if (!source) continue;
        for (auto &p : source->slots_) {
            Slot &s = *p;
            GuardedMemory *m = s.memory.load();
            if (!m || !s.visible.load() || !m->holds(address)) continue;
            s.written = true;
            source->written_frame_ = s.frame;
            ++source->writes_;
            // Let this write through; the run fails once the plug-in returns.
            const std::uintptr_t page = std::uintptr_t(address) / page_size() * page_size();
            DWORD old;
            return VirtualProtect(reinterpret_cast<void *>(page), page_size(), PAGE_READWRITE, &old) != FALSE;
        }
    }
    return false;
}
