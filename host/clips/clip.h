// Clips the stand-in host shows: frames of PIXEL_YC samples, read on demand.
// Portable: built into the Windows host and into the native tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/system/errors.h"
#include "plugin/pixel.h"

class Clip {
public:
    virtual ~Clip() = default;
    int width() const { return width_; }
    int height() const { return height_; }
    const std::string &name() const { return name_; }

    // Frames known so far. Final from the start for every clip but one read in
    // one pass from a stream (one_pass()), whose count grows as read_numbered
    // reads on and is final once complete().
    int frame_count() const { return frame_count_.load(std::memory_order_acquire); }
    bool complete() const { return complete_.load(std::memory_order_acquire); }

    // What did not stop the clip but a user should know, such as a truncated
    // last frame left out: one line naming the clip, or empty. Final once complete().
    std::string warning() const {
        std::lock_guard<std::mutex> lock(warning_mutex_);
        return warning_;
    }

    // Writes frame n (0 <= n < frame_count()) into dst: height() rows of
    // width() pixels, each row starting pitch pixels after the previous one
    // (pitch >= width()). Pixels between width() and pitch are left alone.
    // Safe to call from several threads at once for any frames. A one-pass
    // clip cannot go back: it throws. Throws ClipError when the frame cannot be read.
    virtual void read_frame(int n, PIXEL_YC *dst, int pitch) = 0;

    // A stream read in one pass, frame after frame, with nothing kept.
    virtual bool one_pass() const { return false; }

    // One-pass clips: how many threads may be inside read_numbered at once.
    virtual int one_pass_readers() const { return 1; }
    // One-pass clips: reads frame n into dst as read_frame writes it. The
    // caller numbers the frames 0, 1, 2, ... and asks for each exactly once;
    // with one_pass_readers() > 1, calls for consecutive frames may run at
    // once on that many threads, in any order, each giving its own frame.
    // False when the stream ends before frame n, which makes the count final;
    // what stopped it is thrown for every frame from there on. The count
    // covers frame n once it is being read.
    virtual bool read_numbered(int, PIXEL_YC *, int) { return false; }
    // One-pass clips: lets the stream go, from any thread: reads waiting for
    // frames still to come, and later ones, throw ClipError. For an interrupt
    // while the stream's writer is silent.
    virtual void abandon() {}

    // Frame n in place (pitch == width()), for clips that hold every frame in
    // memory and keep it there; null when the clip has to read it.
    virtual const PIXEL_YC *resident_frame(int) const { return nullptr; }

protected:
    Clip(std::string name, int width, int height, int frame_count, bool complete = true)
        : name_(std::move(name)), width_(width), height_(height), frame_count_(frame_count),
          complete_(complete) {}
    // For one-pass clips: one more frame has been read; the stream has ended.
    void count_frame() { frame_count_.fetch_add(1, std::memory_order_acq_rel); }
    // For one-pass clips read by several threads: at least n frames are known.
    void count_frames_to(int n) {
        int known = frame_count_.load(std::memory_order_acquire);
        while (known < n && !frame_count_.compare_exchange_weak(known, n, std::memory_order_acq_rel)) {}
    }
    void set_complete() { complete_.store(true, std::memory_order_release); }
    void set_warning(std::string warning) {
        std::lock_guard<std::mutex> lock(warning_mutex_);
        warning_ = std::move(warning);
    }

private:
    std::string name_;
    int width_, height_;
    std::atomic<int> frame_count_;
    std::atomic<bool> complete_;
    mutable std::mutex warning_mutex_;
    std::string warning_;
};

// Frames held in memory, row-major with pitch == width; for tests and small clips.
std::unique_ptr<Clip> make_memory_clip(std::string name, int width, int height,
                                       std::vector<std::vector<PIXEL_YC>> frames);

// The built-in sample "sample": 320x240, 60 frames, the same bits on every
// platform (integer formulas only). 48 progressive source pictures (moving
// gratings, a textured disc crossing horizontally at 9 pixels a picture, a band
// of one-row dashes scrolling at 11) in 3:2 pulldown, top field first: pictures
// A, B, C, D = 4g .. 4g+3 give frames 5g .. 5g+4 as AA BB BC CD DD, where "BC"
// has its even rows (top field) from B and its odd rows from C. So the frames
// with n mod 5 in {2, 3} are combed, the others progressive. Measured against
// its predecessor, frame n mod 5 == 4 (DD after CD) also scores high: one of
// its two weaves is clean, the other combed, exactly as for the combed frames.
std::unique_ptr<Clip> make_sample_clip();

// Source picture p (0 <= p < 48) of the sample, progressive, into dst as
// Clip::read_frame writes; lets tests check the pulldown row by row.
void render_sample_picture(int p, PIXEL_YC *dst, int pitch);

// How open_clip treats a stream (standard input, a pipe).
struct OpenOptions {
    // Read it in one pass as frames are shown (Clip::one_pass()), in bounded
    // memory, rather than copying it whole to a temporary file first.
    bool one_pass = false;
    // While a stream is copied to a temporary file: called now and then with
    // the bytes copied so far (every 16 MiB and at the end). It may throw to
    // stop the copy; the exception comes out of open_clip and the temporary
    // file is gone.
    std::function<void(std::int64_t bytes)> spooling;
    // The clip's name in messages and outputs; empty: its path ("<stdin>" for "-").
    std::string name;
    // Called once when a stream ends, before its end is taken as the clip's:
    // it throws ClipError when what wrote the stream failed (a decoder that
    // stopped part way leaves what looks like a short clip).
    std::function<void()> stream_ended;
};

// A YUV4MPEG2 file; path "-" is standard input. Colour spaces: 420 (no C
// tag, C420, C420jpeg, C420paldv, C420mpeg2), C422, C444, Cmono, and ffmpeg's
// C420pB, C422pB, C444pB, CmonoB for B = 9..16 bits (little-endian 16-bit
// samples). Chroma is upsampled by replication. A file's frames are found at
// open (headers only) and read on demand, from any thread; a pipe or other
// stream is read in one pass (options.one_pass) or copied to a temporary file
// in $TMPDIR (default /tmp) that goes away with the clip. A last frame cut
// short is left out with a warning(); a first frame cut short is refused.
// Width and height are at most 16384 and their product at most 2^26, so a
// frame of PIXEL_YC fits the 32-bit host.
//
// Samples of bit depth b, with s = 2^(b-8), become
//   y  = round((Y  -  16 s) * 4096 / (219 s))
//   cb = round((Cb - 128 s) * 4096 / (224 s)), cr likewise,
// or, for full range (XCOLORRANGE=FULL in the header, as ffmpeg writes for
// grey and the "yuvj" formats),
//   y  = round(Y * 4096 / (2^b - 1))
//   cb = round((Cb - 2^(b-1)) * 4096 / (2^b - 1)), cr likewise,
// in exact integer arithmetic, rounding halves away from zero, clamped to
// -32768..32767; Cmono gives cb = cr = 0. So 8-bit Y 16..235 gives 0..4096 and
// Cb 16..240 gives -2048..2048; Y 0 gives -299, Y 255 gives 4470; full-range
// Y 0..255 gives 0..4096.
std::unique_ptr<Clip> open_y4m(const std::string &path, const OpenOptions &options = {});

// The YUV4MPEG2 stream in, read as options say (and left open); name is used in messages.
std::unique_ptr<Clip> open_y4m_stream(std::FILE *in, const std::string &name,
                                      const OpenOptions &options = {});

// The sample clip for an empty path, a YUV4MPEG2 file otherwise. Paths are UTF-8.
std::unique_ptr<Clip> open_clip(const std::string &path, const OpenOptions &options = {});
