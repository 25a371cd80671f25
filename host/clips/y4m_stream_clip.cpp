#include "host/clips/y4m_stream_clip.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "host/clips/convert.h"
#include "host/clips/y4m_file_clip.h"
#include "host/clips/y4m_header.h"
#include "host/system/slim_lock.h"

namespace y4m {

namespace {

// The most a stream is read or written in one go, and what a stream's frame
// buffer grows by at most beyond the bytes that have arrived.
constexpr std::size_t CHUNK = std::size_t{1} << 20;
// What a one-pass stream is read by at a time: a Linux pipe's default capacity.
// (Measured from ffmpeg at 1080p: 16 to 48 KiB or 96 KiB and over are slower.)
constexpr std::size_t PIPE_READ = std::size_t{64} << 10;
// How often a spooling stream reports its progress, in bytes.
constexpr std::int64_t SPOOL_REPORT = std::int64_t{16} << 20;

// Bytes of a stream, in order.
class StreamScanner {
public:
    // ended runs once, where the stream first ends (see OpenOptions::stream_ended).
    StreamScanner(std::string name, std::FILE *f, std::function<void()> ended = {})
        : name_(std::move(name)), f_(f), on_end_(std::move(ended)) {}

    std::int64_t position() const { return pos_; }
    bool ended() const { return ended_; }

    int get() {
        const int c = std::getc(f_);
        if (c == EOF) {
            if (std::ferror(f_)) fail(name_, "cannot read: " + errno_text(errno));
            end();
            return EOF;
        }
        ++pos_;
        return c;
    }

    // Up to n bytes; fewer only at the end of the stream.
    std::size_t read(void *buffer, std::size_t n) {
        const std::size_t got = std::fread(buffer, 1, n, f_);
        if (got < n && std::ferror(f_)) fail(name_, "cannot read: " + errno_text(errno));
        pos_ += std::int64_t(got);
        if (got < n) end();
        return got;
    }

private:
    void end() {
        if (ended_) return;
        ended_ = true;
        if (on_end_) on_end_();
    }

    std::string name_;
    std::FILE *f_;
    std::function<void()> on_end_;
    std::int64_t pos_ = 0;
    bool ended_ = false;
};

// A stream's frame data into buffer, which grows as bytes arrive (by at most
// CHUNK beyond them, so a header promising a huge frame on a short stream
// costs nothing); the bytes read, frame_bytes unless the stream ended first.
// The stream is read PIPE_READ bytes at a time into bounce, which stays in
// the cache, and copied on from there: a pipe's reader and writer take turns
// to copy under the pipe's lock, and a reader copying straight into a frame
// buffer the cache no longer holds keeps the writer waiting (from ffmpeg at
// 1080p, a frame every 3.4 ms rather than every 2).
std::int64_t read_frame_data(StreamScanner &in, std::vector<unsigned char> &buffer,
                             std::int64_t frame_bytes, std::vector<unsigned char> &bounce) {
    const std::size_t want = std::size_t(frame_bytes);
    if (bounce.size() < PIPE_READ) bounce.resize(PIPE_READ);
    std::size_t got = 0;
    while (got < want) {
        if (buffer.size() < want && buffer.size() - got < CHUNK)
            buffer.resize(std::min(want, std::max(buffer.size() * 2, got + CHUNK)));
        const std::size_t ask = std::min({want, buffer.size(), got + PIPE_READ}) - got;
        const std::size_t n = in.read(bounce.data(), ask);
        std::memcpy(buffer.data() + got, bounce.data(), n);
        got += n;
        if (n < ask) break;
    }
    return std::int64_t(got);
}

// A stream read once, frame after frame: the first frame is read at open (so
// that a stream with no complete frame is refused there), the later ones by a
// thread of the clip's own into a small ring of raw frames, so that reading
// the stream overlaps converting the frames before it and whatever the caller
// does meanwhile. Frames taken from the ring are converted on the callers'
// threads, several at once (read_numbered), each frame's raw bytes kept until
// its conversion is done. A few frames' bytes are held, never more.
class Y4mStreamClip final : public Clip {
public:
    // in has read the header of the stream that owned (if not null) holds.
    Y4mStreamClip(std::string name, const StreamScanner &in, Stream owned, const Header &h)
        : Clip(std::move(name), h.width, h.height, 0, false),
          conversion_(h.format, h.width, h.height),
          s_(std::make_shared<Shared>(Clip::name(), in, std::move(owned), conversion_.frame_bytes())) {}

    ~Y4mStreamClip() override {
        bool reading;
        {
            std::lock_guard<SlimMutex> lock(s_->mutex);
            s_->stopping = true;
            reading = s_->reading;
        }
        s_->room.notify_all();
        if (!reader_.joinable()) return;
        // A reader waiting for bytes that may never come (a writer gone silent)
        // is left to end with the process; it keeps the stream and the ring.
        if (reading) reader_.detach();
        else reader_.join();
    }

    void open() {
        Shared &s = *s_;
        const FrameStart start = read_frame_header(s.in, name(), 0);
        if (start.kind == FrameStart::END) fail(name(), "no frames");
        if (start.kind == FrameStart::CUT) fail(name(), "frame 0: " + start.problem);
        s.ring.resize(std::size_t(std::clamp<std::int64_t>(
            RING_BYTES / std::max<std::int64_t>(s.frame_bytes, 1), 1, MOST_RING_FRAMES)));
        const std::int64_t got = read_frame_data(s.in, s.ring[0].bytes, s.frame_bytes, s.bounce);
        if (got < s.frame_bytes) fail(name(), truncated(0, got, s.frame_bytes));
        s.ring[0].frame = 0;
        s.ring[0].held = true;
        s.filled = 1;
        reader_ = std::thread([shared = s_] { read_on(*shared); });
    }

    bool one_pass() const override { return true; }
    // One ring entry stays free for the reader thread to read into meanwhile.
    int one_pass_readers() const override { return std::max(int(s_->ring.size()) - 1, 1); }

    void read_frame(int n, PIXEL_YC *, int) override {
        fail(name(), "frame " + std::to_string(n) +
                         " cannot be read again: the stream is read once, in order");
    }

    bool read_numbered(int n, PIXEL_YC *dst, int pitch) override {
        Shared &s = *s_;
        Raw *raw;
        {
            std::unique_lock<SlimMutex> lock(s.mutex);
            while (n >= s.filled && n < s.end && !s.stopping) s.arrived.wait(lock);
            if (n >= s.end) {
                // Every frame before the end is in the stream, whether or not it has been converted yet.
                count_frames_to(int(s.end));
                if (s.end_kind == Raw::FAILED) throw ClipError(s.end_message);
                if (s.end_kind == Raw::CUT) set_warning(s.end_message);
                set_complete();
                return false;
            }
            if (n >= s.filled)
                fail(name(), "frame " + std::to_string(n) + ": the stream was left before it came");
            raw = n < 0 ? nullptr : &s.ring[std::size_t(n % std::int64_t(s.ring.size()))];
            if (!raw || raw->frame != n || raw->taken)
                fail(name(), "frame " + std::to_string(n) +
                                 " cannot be read again: the stream is read once, in order");
            raw->taken = true;
            count_frames_to(n + 1);
        }
        convert_frame(convert_active_kernel(), conversion_, raw->bytes.data(), dst, pitch);
        {
            std::lock_guard<SlimMutex> lock(s.mutex);
            raw->held = false;
        }
        s.room.notify_one();
        return true;
    }

    // Reads waiting for frames still to come fail at once; the reader thread
    // stops at its next frame.
    void abandon() override {
        {
            std::lock_guard<SlimMutex> lock(s_->mutex);
            s_->stopping = true;
        }
        s_->arrived.notify_all();
        s_->room.notify_all();
    }

private:
    // The most bytes of raw frames the ring holds, 1 to MOST_RING_FRAMES frames of them.
    static constexpr std::int64_t RING_BYTES = std::int64_t{64} << 20;
    static constexpr std::int64_t MOST_RING_FRAMES = 4;

    struct Raw {
        enum Kind { FRAME, END, CUT, FAILED };
        std::vector<unsigned char> bytes;
        std::int64_t frame = -1;  // the frame whose bytes these are
        bool held = false;        // until the frame has been converted
        bool taken = false;       // its conversion has begun
    };

    // What the reader thread uses, which it owns with the clip: a reader left
    // waiting on a silent stream may outlive the clip.
    struct Shared {
        Shared(std::string name_, const StreamScanner &in_, Stream owned_, std::int64_t frame_bytes_)
            : name(std::move(name_)), owned(std::move(owned_)), in(in_), frame_bytes(frame_bytes_) {}
        const std::string name;
        Stream owned;  // null for standard input, which stays open
        StreamScanner in;  // the reader thread's once open() has returned
        const std::int64_t frame_bytes;
        std::vector<Raw> ring;  // frame n in entry n % size
        std::vector<unsigned char> bounce;  // open()'s, then the reader thread's
        SlimMutex mutex;
        SlimCondition arrived;  // a frame or the end has come: callers wait here
        SlimCondition room;     // a frame has been converted: the reader waits here
        // Frames put into the ring; the frame at which the stream stopped, and how.
        std::int64_t filled = 0, end = INT64_MAX;
        Raw::Kind end_kind = Raw::END;
        std::string end_message;
        bool stopping = false;  // the clip is gone or has let the stream go
        bool reading = false;   // the reader thread is reading the stream
    };

    // The reader thread: every frame after the first into the ring, as room
    // comes free, until the stream ends, fails or the clip lets it go.
    static void read_on(Shared &s) {
        for (std::int64_t index = 1;; ++index) {
            Raw *raw;
            {
                std::unique_lock<SlimMutex> lock(s.mutex);
                raw = &s.ring[std::size_t(index % std::int64_t(s.ring.size()))];
                while (!s.stopping && raw->held) s.room.wait(lock);
                if (s.stopping) return;
                s.reading = true;
            }
            Raw::Kind kind = Raw::FRAME;
            std::string message;  // CUT: the warning; FAILED: the error
            try {
                const FrameStart start = read_frame_header(s.in, s.name, index);
                if (start.kind == FrameStart::END) {
                    kind = Raw::END;
                } else {
                    const std::int64_t got = start.kind == FrameStart::CUT
                                                 ? 0
                                                 : read_frame_data(s.in, raw->bytes, s.frame_bytes, s.bounce);
                    if (got < s.frame_bytes) {
                        kind = Raw::CUT;
                        message = cut_short(s.name, index, got, s.frame_bytes);
                    }
                }
            } catch (const ClipError &e) {
                kind = Raw::FAILED;
                message = e.what();
            } catch (const std::bad_alloc &) {
                kind = Raw::FAILED;
                message = printable(s.name) + ": frame " + std::to_string(index) + ": no memory for " +
                          std::to_string(s.frame_bytes) + " bytes of frame";
            }
            {
                std::lock_guard<SlimMutex> lock(s.mutex);
                s.reading = false;
                if (s.stopping) return;
                if (kind == Raw::FRAME) {
                    raw->frame = index;
                    raw->held = true;
                    raw->taken = false;
                    s.filled = index + 1;
                } else {
                    s.end = index;
                    s.end_kind = kind;
                    s.end_message = std::move(message);
                }
            }
            s.arrived.notify_all();
            if (kind != Raw::FRAME) return;
        }
    }

    Conversion conversion_;
    std::shared_ptr<Shared> s_;
    std::thread reader_;
};

// Copies the stream's frames (their data only, back to back) to a temporary
// file as they arrive, checking every frame header, then reads it as a file.
std::unique_ptr<Clip> spool_stream(StreamScanner &in, const std::string &name, const Header &h,
                                   const OpenOptions &options) {
    std::unique_ptr<OsFile> spool = temporary_file(name);
    const std::int64_t frame_bytes = Conversion(h.format, h.width, h.height).frame_bytes();
    std::vector<unsigned char> chunk;
    std::int64_t spooled = 0, reported = 0;
    FrameIndex frames = index_frames(in, name, frame_bytes, [&](std::int64_t index) {
        std::int64_t got = 0;
        while (got < frame_bytes) {
            if (chunk.empty())
                chunk.resize(std::size_t(std::min<std::int64_t>(frame_bytes, CHUNK)));
            const std::size_t ask = std::size_t(std::min<std::int64_t>(frame_bytes - got, CHUNK));
            const std::size_t n = in.read(chunk.data(), ask);
            std::string error;
            if (n > 0 && !spool->write_all(chunk.data(), n, error))
                fail(name, "cannot write the temporary copy of the input: " + error);
            got += std::int64_t(n);
            spooled += std::int64_t(n);
            if (n < ask) break;
        }
        if (got == frame_bytes && options.spooling && spooled - reported >= SPOOL_REPORT) {
            options.spooling(spooled);
            reported = spooled;
        }
        return FrameData{index * frame_bytes, got};
    });
    if (options.spooling) options.spooling(spooled);
    return file_clip(name, std::move(spool), h, std::move(frames));
}

}  // namespace

std::unique_ptr<Clip> open_stream(std::FILE *in, Stream owned, const std::string &name,
                                  const OpenOptions &options) {
    StreamScanner scanner(name, in, options.stream_ended);
    const int first = std::getc(in);
    if (first == EOF) {
        if (std::ferror(in)) fail(name, "cannot read: " + errno_text(errno));
        if (options.stream_ended) options.stream_ended();
        fail(name, "empty input");
    }
    std::ungetc(first, in);
    const Header h = read_header(scanner, name);
    if (!options.one_pass) return spool_stream(scanner, name, h, options);
    auto clip = std::make_unique<Y4mStreamClip>(name, scanner, std::move(owned), h);
    clip->open();
    return clip;
}

}  // namespace y4m
