// The images a session hands the plug-in: frames of the clip laid out with
// the session's pitch, in one pool of reused buffers. Each frame is read and
// converted once per visit: the frame being rendered and the predecessor the
// plug-in then fetches are the same buffers, and worker threads read the
// frames after the one asked for into the pool while the plug-in measures.
//
// Every buffer is read-only while the plug-in can see it and writable only
// while it is filled. A write by the plug-in faults; the host notes it, lets
// the write through and fails the run (take_writes).
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/clips/clip.h"
#include "host/session/guarded_memory.h"
#include "host/system/interrupt.h"

// The largest image the host holds: pitch x height pixels, 384 MiB of
// PIXEL_YC. The pool keeps a few of them, which a 32-bit process can only
// address with the 4 GB that large-address-awareness gives it.
constexpr std::int64_t MAX_IMAGE_PIXELS = std::int64_t{1} << 26;

// How the pool reads ahead: frames read before they are asked for.
// From the frame size: about 64 MB of frames, 1 to 8; none for images under 2 MB.
constexpr int READ_AHEAD_AUTO = -1;

class FrameSource {
public:
    // Which live pointer of the plug-in an image is; each use keeps its
    // images in the pool until it is given others.
    enum class Use {
        edit,   // the frame being rendered (ycp_edit)
        fetch,  // get_ycp_filtering_cache_ex: the last two fetched stay
        shown,  // the main window's picture
    };

    // guarded: each image in memory of its own that ends right after the w
    // pixels of row h - 1, and whose every whole page holding none of the
    // pixels of rows 1 .. h - 1 may not be accessed at all while the plug-in
    // can see it. read_ahead: frames read ahead on worker threads, 0 for none
    // (everything then happens on the calling thread). Throws HostError when
    // the image is larger than MAX_IMAGE_PIXELS.
    FrameSource(Clip &clip, int pitch, bool guarded, int read_ahead = READ_AHEAD_AUTO);
    ~FrameSource();
    FrameSource(const FrameSource &) = delete;
    FrameSource &operator=(const FrameSource &) = delete;

    Clip &clip() const { return clip_; }
    int pitch() const { return pitch_; }
    int read_ahead() const { return read_ahead_; }
    bool guarded() const { return guarded_; }

    // Whether the clip has frame n (n >= 0). For a stream read in one pass,
    // waits until that frame has been read or the stream has ended.
    bool has_frame(int n);

    // Frame n's image (0 <= n, has_frame(n)), read-only, valid while use
    // keeps it. Throws ClipError when the frame cannot be read (a stream read
    // in one pass cannot go back to a frame it has let go) and std::bad_alloc
    // when there is no memory for it.
    const PIXEL_YC *image(int n, Use use);

    // Images the plug-in wrote to since the last call, and the last frame so
    // written; the buffers written to are read again when next asked for.
    int take_writes(int &frame);

    // Time spent so far, in nanoseconds: reading and converting frames (on
    // every thread), and the calling thread's time getting frames not yet
    // read (reading them itself, or waiting while a worker does).
    std::int64_t read_ns() const { return read_ns_.load(); }
    std::int64_t wait_ns() const { return wait_ns_.load(); }
    int frames_read() const { return frames_read_.load(); }
    int threads() const { return int(workers_.size()); }

    // For the process's fault handler: if address lies in an image the
    // plug-in can see, notes the write, makes its page writable and says so.
    static bool note_write(const void *address);

private:
    struct Slot;
    Slot *find(int n);
    Slot *victim(bool strict);
    bool prepare(Slot &slot);
    void fill(std::unique_lock<std::mutex> &lock, Slot &slot, int n);
    void fill_next(std::unique_lock<std::mutex> &lock, Slot &slot);
    bool next_wanted() const;
    void read_one_on_this_thread(std::unique_lock<std::mutex> &lock);
    void pin(Slot &slot, Use use);
    void work();
    bool next_job(Slot *&slot, int &n);
    void wake_workers();
    void wait_for_frame(std::unique_lock<std::mutex> &lock);
    bool protect(Slot &slot);
    template <class Read>
    std::string error_of(int n, Read read);

    Clip &clip_;
    const int pitch_;
    const bool guarded_, one_pass_;
    int read_ahead_ = 0;
    std::size_t bytes_ = 0;      // of one image
    std::size_t row_offset_ = 0;  // pixels before the image in its memory's data

    std::mutex mutex_;
    // Waking a thread is a round trip to the wineserver under Wine, so each
    // side is woken only when it waits and there is something for it.
    std::condition_variable work_;   // workers wait here for frames to read
    std::condition_variable ready_;  // the calling thread waits here for a frame
    int idle_ = 0, waiting_ = 0;     // threads waiting on each
    std::vector<std::unique_ptr<Slot>> slots_;  // capacity fixed at construction
    unsigned long long clock_ = 0;
    int cursor_ = -1;   // the frame last asked for
    // One pass: several threads may read consecutive frames at once, each
    // claiming the stream's next frame number once its buffer is ready.
    int wanted_ = -1;   // the furthest frame asked for
    int claimed_ = 0;   // frames claimed for reading: the next one to claim
    int next_ = 0;      // frames known to be in the stream: one past the furthest read
    bool ended_ = false;  // read_numbered found no frame end_ (nor any after it)
    int end_ = INT_MAX;
    bool stopping_ = false;
    bool resident_ = false;  // the clip holds its frames in the plug-in's layout: served in place
    std::string stream_error_;  // one pass: why the stream stopped early, at frame error_at_
    int error_at_ = INT_MAX;
    Slot *edit_ = nullptr, *shown_ = nullptr, *fetched_[2] = {nullptr, nullptr};
    std::vector<std::thread> workers_;
    // One pass: after an interrupt has_frame throws Interrupted for a frame
    // not yet read; the interrupt lets the stream go and wakes a wait for it,
    // however silent its writer.
    std::unique_ptr<InterruptWatch> watch_;

    std::atomic<int> writes_{0}, written_frame_{-1};
    std::atomic<std::int64_t> read_ns_{0}, wait_ns_{0};
    std::atomic<int> frames_read_{0};
};
