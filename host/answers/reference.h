// Crafted pairs measured as a session shows a clip: what an uneven pair of
// the clip's own content and motion scores (see Reference in
// host/answers/analysis.h).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/answers/analysis.h"
#include "host/session/host.h"
#include "host/system/slim_lock.h"

// For a frame n the clip's session has just shown, with the colour left out:
// frame n - 1 followed by frame n, then by the picture woven from frame n's
// top field (its even rows) and frame n - 1's bottom field (its odd rows),
// then by the picture woven the other way round; at gain 12, the values the
// plug-in's title would show for those pairs. They are measured from the luma
// alone, step for step as the plug-in's metric measures the pictures
// (host/answers/crafted_values.h), on worker threads while the session goes
// on, from the images the session holds right after showing frame n (kept for
// them until their luma is copied): nothing is read again, a stream read in
// one pass has its crafted pairs as a file has, and the window thread does no
// more than before.
class CraftedPairs {
public:
    using Release = std::function<void(const PIXEL_YC *image)>;

    // For frames of width x height. release, when given, is called from a
    // worker thread with each image handed to measure once it is no longer read.
    CraftedPairs(int width, int height, Release release = {});
    // Stops the workers; pairs not yet measured are dropped (their images released).
    ~CraftedPairs();
    CraftedPairs(const CraftedPairs &) = delete;
    CraftedPairs &operator=(const CraftedPairs &) = delete;

    // After host, the clip's session, has shown frame n (gain-12 value
    // fine): when the picker picks it, holds the images of frames n - 1 and n
    // (Host::hold_image) and measures its crafted pairs from them; release
    // must give them back to host.
    void frame_shown(Host &host, int n, const std::optional<int> &fine);

    // Queues frame n's crafted pairs (n >= 1) from the images of frames n - 1
    // and n, rows pitch pixels apart, which must stay as they are until
    // released (without release, until references() returns).
    void measure(int n, const PIXEL_YC *before, const PIXEL_YC *frame, int pitch);

    // Every pair queued, once measured, in frame order (waits for the workers).
    std::vector<Reference> references();

private:
    struct Pair {
        int n;
        const PIXEL_YC *before, *frame;
        int pitch;
    };
    // A worker's copies of the luma of frames n - 1 and n (rows 1 on: row 0
    // is never read), allocated but not touched until the worker writes them.
    struct Room {
        std::unique_ptr<short[]> before, frame;
    };

    void work(Room room);
    void stop();

    const int width_, height_;
    const Release release_;
    ReferencePicker picker_;

    SlimMutex mutex_;
    // Each side is woken only when it waits and there is something for it.
    SlimCondition work_, done_;
    int idle_ = 0;               // workers waiting on work_
    bool caller_waits_ = false;  // the calling thread waits on done_
    bool stopping_ = false;
    std::deque<Pair> queued_;
    int measuring_ = 0;
    std::vector<Reference> references_;
    std::vector<std::thread> workers_;
};
