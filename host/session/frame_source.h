// The images a session hands the plug-in: frames of the clip laid out with
// the session's pitch, in one pool of reused buffers. Each frame is read and
// converted once per visit: the frame being rendered and the predecessor the
// plug-in then fetches are the same buffers, and worker threads read the
// frames after the one asked for into the pool while the plug-in measures.
//
// Every buffer is read-only where the plug-in can see it. The host fills it
// through a second view of the same pages, which the plug-in is never given;
// a pool too large to map twice in a 32-bit process has its pages made
// writable while they are filled instead. A write by the plug-in faults; the
// host notes it, lets the write through and fails the run (take_writes,
// host/session/write_detector.h).
//
// In what order frames are read is the clip's: one read at random reads any
// frame asked for and the ones after it (RandomAccessFrames, below); a stream
// read in one pass reads each frame once, in turn (OnePassFrames,
// host/session/one_pass_frames.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/clips/clip.h"
#include "host/session/guarded_memory.h"
#include "host/session/write_detector.h"
#include "host/system/slim_lock.h"

// The largest image the host holds: pitch x height pixels, 384 MiB of
// PIXEL_YC. The pool keeps a few of them, which a 32-bit process can only
// address with the 4 GB that large-address-awareness gives it.
constexpr std::int64_t MAX_IMAGE_PIXELS = std::int64_t{1} << 26;

// How the pool reads ahead: frames read before they are asked for.
// From the frame size: about 64 MB of frames, 1 to 8; none for images under 1.5 MiB.
// Any read-ahead is capped so that the pool's images stay within 2 GiB (at
// 2^26 pixels, 384 MiB an image, none is read ahead).
constexpr int READ_AHEAD_AUTO = -1;

class FrameSource : private WriteWatcher {
public:
    // Which live pointer of the plug-in an image is; each use keeps its
    // images in the pool until it is given others.
    enum class Use {
        edit,   // the frame being rendered (ycp_edit)
        fetch,  // get_ycp_filtering_cache_ex: the last two fetched stay
        shown,  // the main window's picture
    };

    // The frames of clip. guarded: each image in memory of its own that ends
    // right after the w pixels of row h - 1, and whose every whole page holding
    // none of the pixels of rows 1 .. h - 1 may not be accessed at all while
    // the plug-in can see it. read_ahead: frames read ahead on worker threads,
    // 0 for none (everything then happens on the calling thread).
    static std::unique_ptr<FrameSource> open(Clip &clip, int pitch, bool guarded,
                                             int read_ahead = READ_AHEAD_AUTO);
    virtual ~FrameSource();
    FrameSource(const FrameSource &) = delete;
    FrameSource &operator=(const FrameSource &) = delete;

    Clip &clip() const { return clip_; }
    int pitch() const { return pitch_; }
    int read_ahead() const { return read_ahead_; }
    bool guarded() const { return guarded_; }

    // Whether the clip has frame n (n >= 0). For a stream read in one pass,
    // waits until that frame has been read or the stream has ended.
    virtual bool has_frame(int n) = 0;

    // Frame n's image (0 <= n, has_frame(n)), read-only, valid while use
    // keeps it. Throws ClipError when the frame cannot be read (a stream read
    // in one pass cannot go back to a frame it has let go) and std::bad_alloc
    // when there is no memory for it.
    const PIXEL_YC *image(int n, Use use);

    // Images the plug-in wrote to since the last call, and the last frame so
    // written; the buffers written to are read again when next asked for.
    int take_writes(int &frame);

    // Keeps frame n's image, just given by image(n, ...), in the pool as it is
    // until release(image) from any thread: for work on other threads that
    // reads it after the session has moved on. Waits while most_held() are
    // held already.
    const PIXEL_YC *hold(int n);
    void release(const PIXEL_YC *image);
    int most_held() const { return most_held_; }

    // Time spent so far, in nanoseconds: reading and converting frames (on
    // every thread), and the calling thread's time getting frames not yet
    // read (reading them itself, or waiting while a worker does).
    std::int64_t read_ns() const { return read_ns_.load(); }
    std::int64_t wait_ns() const { return wait_ns_.load(); }
    int frames_read() const { return frames_read_.load(); }
    std::int64_t image_bytes() const { return std::int64_t(bytes_); }
    int threads() const { return int(workers_.size()); }

protected:
    // One buffer of the pool.
    struct Slot {
        std::unique_ptr<GuardedMemory> owned;
        std::atomic<GuardedMemory *> memory{nullptr};  // owned's, once allocated
        PIXEL_YC *pixels = nullptr;  // the plug-in's view of them
        PIXEL_YC *fill = nullptr;    // the same, where the host writes them
        int frame = -1;
        enum State { empty, filling, ready, failed } state = empty;
        std::string error;  // failed: why
        unsigned long long used = 0;
        int pins = 0;
        bool padded = false;
        std::atomic<bool> visible{false};  // protected: the plug-in may see it
        std::atomic<bool> written{false};
    };

    // Throws HostError when the image is larger than MAX_IMAGE_PIXELS. The
    // derived order starts the workers once it is ready for them, and stops
    // them before it goes.
    FrameSource(Clip &clip, int pitch, bool guarded, int read_ahead);
    void start_workers(int most);
    void stop_workers();

    // What differs between the orders.
    // A frame the calling thread is about to ask for: kept in the pool while others can go.
    virtual bool kept(int frame) const = 0;
    // Whether an idle worker has a frame to read.
    virtual bool worker_wanted() = 0;
    // image(n) is asked, of the calling thread.
    virtual void asked(int) {}
    // Frame n, asked for, is not in the pool: reads it on this thread and says
    // so, or leaves it to a worker; throws when it can never be had.
    virtual bool read_missing(std::unique_lock<SlimMutex> &lock, int n) = 0;
    // Frame n failed and was asked for: forgets it, to read it again next time, or not.
    virtual void forget_failed(Slot &) {}
    // A worker's next job, done with the lock released meanwhile; false when there is none.
    virtual bool work_once(std::unique_lock<SlimMutex> &lock) = 0;
    // Frame n where the clip holds it, in the plug-in's layout; null when it must be read.
    virtual const PIXEL_YC *in_place(int) const { return nullptr; }

    // The pool, under mutex_.
    Slot *find(int n);
    Slot *victim(bool strict);
    bool prepare(Slot &slot);
    bool protect(Slot &slot);
    // Runs read, which fills frame n's image; why it failed, or "" if it did not.
    std::string error_of(int n, const std::function<void()> &read);
    // A fill begun or ended: the slot filling, then ready or failed with error.
    void begin_fill(Slot &slot, int frame);
    void end_fill(Slot &slot, const std::string &error);
    // The slot's fill is over, however it went: the calling thread may look again.
    void settle(Slot &slot);
    void wake_workers();
    void wait_for_frame(std::unique_lock<SlimMutex> &lock);

    Clip &clip_;
    const int pitch_;
    const bool guarded_;
    bool second_views_ = false;  // each image also mapped where it is filled
    int read_ahead_ = 0;
    SlimMutex mutex_;
    // Waking a thread is a round trip to the wineserver under Wine, so each
    // side is woken only when it waits and there is something for it.
    SlimCondition work_;   // workers wait here for frames to read
    SlimCondition ready_;  // the calling thread waits here for a frame
    int idle_ = 0, waiting_ = 0;     // threads waiting on each
    int cursor_ = -1;                // the frame last asked for
    std::atomic<std::int64_t> read_ns_{0}, wait_ns_{0};

private:
    bool noted_write(const void *address) override;
    void pin(Slot &slot, Use use);
    void work();

    std::size_t bytes_ = 0;  // of one image
    int most_held_ = 0, held_ = 0;
    bool hold_waits_ = false;
    SlimCondition released_;  // the calling thread waits here to hold another
    std::vector<std::unique_ptr<Slot>> slots_;  // capacity fixed at construction
    unsigned long long clock_ = 0;
    bool stopping_ = false;
    Slot *edit_ = nullptr, *shown_ = nullptr, *fetched_[2] = {nullptr, nullptr};
    std::vector<std::thread> workers_;
    std::atomic<int> writes_{0}, written_frame_{-1};
    std::atomic<int> frames_read_{0};
};

// Elapsed since start, in nanoseconds.
std::int64_t nanoseconds_since(std::chrono::steady_clock::time_point start);

// The frames of a stream read in one pass (host/session/one_pass_frames.cpp).
std::unique_ptr<FrameSource> open_one_pass_frames(Clip &clip, int pitch, bool guarded, int read_ahead);
