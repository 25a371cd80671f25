// A stream read in one pass: each frame is read once, in turn, and let go
// once the plug-in is past it. Several threads may read consecutive frames at
// once, each claiming the stream's next frame number once its buffer is ready.
#include <algorithm>
#include <climits>
#include <new>

#include "host/session/frame_source.h"
#include "host/system/errors.h"
#include "host/system/interrupt.h"

namespace {

// At 1080p one thread converts a frame in about the time the pipe takes to
// bring one, so three keep ahead of it.
constexpr int MOST_ONE_PASS_THREADS = 3;

class OnePassFrames final : public FrameSource {
public:
    OnePassFrames(Clip &clip, int pitch, bool guarded, int read_ahead)
        : FrameSource(clip, pitch, guarded, read_ahead),
          // After an interrupt has_frame throws Interrupted for a frame not yet
          // read; the interrupt lets the stream go and wakes a wait for it,
          // however silent its writer.
          watch_(std::make_unique<InterruptWatch>([this] {
              clip_.abandon();
              // Under the lock: a wait that has not seen the interrupt yet is in ready_ by now.
              std::lock_guard<SlimMutex> lock(mutex_);
              ready_.notify_all();
          })) {
        start_workers(std::min(clip.one_pass_readers(), MOST_ONE_PASS_THREADS));
    }
    ~OnePassFrames() override {
        watch_.reset();
        stop_workers();
    }

    bool has_frame(int n) override {
        if (n < 0) return false;
        std::unique_lock<SlimMutex> lock(mutex_);
        wanted_ = std::max(wanted_, n);
        // Frames before the furthest read are there, even while some are still being read.
        while (n >= next_ && n < end_ && n < error_at_ && !interrupted()) {
            if (threads() == 0) {
                const auto start = std::chrono::steady_clock::now();
                read_one_on_this_thread(lock);
                wait_ns_ += nanoseconds_since(start);
            } else {
                wake_workers();
                wait_for_frame(lock);
            }
        }
        // Whatever the interrupt left the reads with, the run was interrupted:
        // the stream may also have ended because its writer got the same Ctrl-C,
        // a moment before the interrupt reached this process.
        if (n >= next_ && !interrupted()) {
            lock.unlock();  // the interrupt's wake takes the lock
            settle_interrupts();
            lock.lock();
        }
        if (n >= next_ && interrupted())
            throw Interrupted(interruption_at(n, next_, true));
        if (n >= next_ && n >= error_at_) throw ClipError(stream_error_);
        return n < next_;
    }

private:
    bool kept(int frame) const override { return frame >= cursor_ - 1; }

    bool worker_wanted() override {
        return next_wanted() && (claimed_ <= wanted_ || claimed_ - cursor_ - 1 <= read_ahead_ / 2);
    }

    void asked(int n) override { wanted_ = std::max(wanted_, n); }

    bool read_missing(std::unique_lock<SlimMutex> &lock, int n) override {
        if (n >= end_)
            throw ClipError(clip_.name() + ": frame " + std::to_string(n) + " out of range 0.." +
                            std::to_string(end_ - 1));
        if (n >= error_at_) throw ClipError(stream_error_);
        if (n < claimed_)  // claimed frames are in the pool until let go
            throw ClipError(clip_.name() + ": frame " + std::to_string(n) +
                            " has gone by: a stream read in one pass cannot go back");
        if (threads() > 0) return false;
        const auto start = std::chrono::steady_clock::now();
        read_one_on_this_thread(lock);
        wait_ns_ += nanoseconds_since(start);
        return true;
    }

    bool work_once(std::unique_lock<SlimMutex> &lock) override {
        if (!next_wanted()) return false;
        Slot *slot = victim(claimed_ > wanted_);  // only read ahead: keep what is about to be asked for
        if (!slot) return false;
        fill_next(lock, *slot);
        return true;
    }

    // Whether the stream's next frame is to be read now, asked for or within the read-ahead.
    bool next_wanted() const {
        return !ended_ && stream_error_.empty() && (claimed_ <= wanted_ || claimed_ <= cursor_ + read_ahead_);
    }

    void read_one_on_this_thread(std::unique_lock<SlimMutex> &lock) {
        Slot *slot = victim(false);
        if (!slot) throw ClipError(clip_.name() + ": no room in the pool to read frame " + std::to_string(claimed_));
        fill_next(lock, *slot);
    }

    // Fills slot with the stream's next frame, the lock released meanwhile.
    // The frame is claimed only once the slot's memory is ready, so that every
    // frame claimed is read: the clip gives the frames in turn to whoever
    // claimed them, and one never read would hold up those after it.
    void fill_next(std::unique_lock<SlimMutex> &lock, Slot &slot) {
        begin_fill(slot, -1);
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
            read_ns_ += nanoseconds_since(start);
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
                got = clip_.read_numbered(n, slot.fill, pitch_);
                if (got) {
                    if (!protect(slot)) throw std::bad_alloc();
                    slot.visible = true;
                }
            });
            lock.lock();
        }
        read_ns_ += nanoseconds_since(start);

        if (!error.empty()) {
            // The earliest frame's error is the stream's: every frame after it fails too.
            if (n < error_at_) {
                error_at_ = n;
                stream_error_ = error;
            }
        } else if (got) {
            next_ = std::max(next_, n + 1);
        } else {
            ended_ = true;
            end_ = std::min(end_, n);
            slot.state = Slot::empty;
            slot.frame = -1;
            settle(slot);
            return;
        }
        end_fill(slot, error);
    }

    int wanted_ = -1;     // the furthest frame asked for
    int claimed_ = 0;     // frames claimed for reading: the next one to claim
    int next_ = 0;        // frames known to be in the stream: one past the furthest read
    bool ended_ = false;  // read_numbered found no frame end_ (nor any after it)
    int end_ = INT_MAX;
    std::string stream_error_;  // why the stream stopped early, at frame error_at_
    int error_at_ = INT_MAX;
    std::unique_ptr<InterruptWatch> watch_;
};

}  // namespace

std::unique_ptr<FrameSource> open_one_pass_frames(Clip &clip, int pitch, bool guarded, int read_ahead) {
    return std::make_unique<OnePassFrames>(clip, pitch, guarded, read_ahead);
}
