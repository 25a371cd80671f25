// The images a session hands the plug-in: one pool of reused buffers, each
// frame read once per visit, read ahead on worker threads or not, a stream
// read in one pass, read-only pages and what a write to them does.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/session/host.h"
#include "measure/comb_kernels.h"
#include "tests/common/fatal_fault.h"
#include "tests/common/session.h"

namespace {

constexpr int W = 64, H = 48;

// Pixel x of row y of frame n: nominal values that change from frame to frame,
// with vertical detail, so that every pair of frames measures differently.
PIXEL_YC pattern(int n, int x, int y) {
    const unsigned h = (unsigned(n) * 2654435761u) ^ (unsigned(x) * 40503u) ^ (unsigned(y) * 97u * unsigned(n + 1));
    return {short((h >> 4) % 4097), short(int(h >> 12 & 4095) - 2048), short(int(h >> 20 & 4095) - 2048)};
}

void draw(int n, PIXEL_YC *dst, int pitch, int w, int h) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dst[std::ptrdiff_t(y) * pitch + x] = pattern(n, x, y);
}

// Random access, counting how often each frame is read.
class CountingClip final : public Clip {
public:
    explicit CountingClip(int frames) : Clip("counting", W, H, frames), reads_(size_t(frames)) {}
    void read_frame(int n, PIXEL_YC *dst, int pitch) override {
        if (n < 0 || n >= frame_count()) throw ClipError("counting: no frame " + std::to_string(n));
        ++reads_[size_t(n)];
        draw(n, dst, pitch, W, H);
    }
    int reads(int n) const { return reads_[size_t(n)].load(); }

private:
    std::vector<std::atomic<int>> reads_;
};

// The same frames as a stream read in one pass; fails at frame `broken` if
// that is one of them.
class StreamClip final : public Clip {
public:
    explicit StreamClip(int frames, int broken = -1)
        : Clip("stream", W, H, 0, false), frames_(frames), broken_(broken) {}
    void read_frame(int, PIXEL_YC *, int) override { throw ClipError("stream: cannot go back"); }
    bool one_pass() const override { return true; }
    bool read_numbered(int, PIXEL_YC *dst, int pitch) override {
        const int n = frame_count();
        if (n == broken_) throw ClipError("stream: frame " + std::to_string(n) + " is damaged");
        if (n == frames_) {
            set_complete();
            return false;
        }
        draw(n, dst, pitch, W, H);
        count_frame();
        return true;
    }

private:
    int frames_, broken_;
};

// The same frames as a stream whose frames several threads read at once, as
// the YUV4MPEG2 reader's are. Each even frame's read waits until the read of
// the frame after it has returned, so that the odd frames are done first and
// the end of the stream, or its failure at frame `broken`, comes while the
// frame before is still being read. Counts how many reads ran at once.
class ParallelStreamClip final : public Clip {
public:
    explicit ParallelStreamClip(int frames, int broken = -1)
        : Clip("stream", W, H, 0, false), frames_(frames), broken_(broken) {}
    void read_frame(int, PIXEL_YC *, int) override { throw ClipError("stream: cannot go back"); }
    bool one_pass() const override { return true; }
    int one_pass_readers() const override { return 3; }
    bool read_numbered(int n, PIXEL_YC *dst, int pitch) override {
        struct Done {  // however the read ends, the frame before may go on
            ParallelStreamClip &clip;
            int n;
            ~Done() {
                std::lock_guard<std::mutex> lock(clip.mutex_);
                clip.returned_.insert(n);
                --clip.in_flight_;
                clip.changed_.notify_all();
            }
        };
        {
            std::unique_lock<std::mutex> lock(mutex_);
            most_in_flight_ = std::max(most_in_flight_, ++in_flight_);
            if (n % 2 == 0 && n < frames_ && (broken_ < 0 || n < broken_))
                // A guard against a hang, should no other thread ever ask for frame n + 1.
                changed_.wait_for(lock, std::chrono::seconds(20), [&] { return returned_.count(n + 1) > 0; });
        }
        Done done{*this, n};
        if (n == broken_ || (broken_ >= 0 && n > broken_))
            throw ClipError("stream: frame " + std::to_string(broken_) + " is damaged");
        if (n >= frames_) {
            count_frames_to(frames_);
            set_complete();
            return false;
        }
        count_frames_to(n + 1);
        draw(n, dst, pitch, W, H);
        return true;
    }
    int most_in_flight() {
        std::lock_guard<std::mutex> lock(mutex_);
        return most_in_flight_;
    }

private:
    int frames_, broken_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int> returned_;
    int in_flight_ = 0, most_in_flight_ = 0;
};

// What the plug-in shows for frame n > 0 of the pattern at gain g.
int expected_value(int n, int gain) {
    std::vector<PIXEL_YC> cur(size_t(W) * H), prev(cur.size());
    draw(n, cur.data(), W, W, H);
    draw(n - 1, prev.data(), W, W, H);
    return comb_difference_ref(cur.data(), prev.data(), H, W, W, gain);
}

constexpr int GAIN = 12;
const int READ_AHEADS[] = {0, 1, 3, READ_AHEAD_AUTO};

std::string read_ahead_name(int r) {
    return r == READ_AHEAD_AUTO ? "read ahead as the host chooses" : "read ahead " + std::to_string(r);
}

std::unique_ptr<Host> session(std::unique_ptr<Clip> clip, int read_ahead, bool guarded = false) {
    HostOptions options;
    options.read_ahead = read_ahead;
    options.guarded_images = guarded;
    auto host = std::make_unique<Host>(std::move(clip), options);
    host->set_track(1, GAIN);
    return host;
}

// Stepping through the clip as report does reads each frame once: the frame
// shown becomes the next frame's predecessor without being read again. The
// titles are the reference's, whatever the read-ahead, guarded or not.
TEST(FramePool, StepsReadEachFrameOnce) {
    constexpr int FRAMES = 40;
    for (bool guarded : {false, true})
        for (int read_ahead : READ_AHEADS) {
            SCOPED_TRACE(read_ahead_name(read_ahead) + (guarded ? ", guarded" : ""));
            auto clip = std::make_unique<CountingClip>(FRAMES);
            CountingClip &counts = *clip;
            auto host = session(std::move(clip), read_ahead, guarded);
            for (int n = 1; n < FRAMES; ++n) {
                host->show_frame(n);
                ASSERT_TRUE(host->last_result()) << "frame " << n;
                EXPECT_EQ(host->title(), final_title(expected_value(n, GAIN))) << "frame " << n;
            }
            host->check_reads();
            for (int n = 0; n < FRAMES; ++n) EXPECT_EQ(counts.reads(n), 1) << "frame " << n;
        }
}

// A scan over the whole clip fetches each frame twice (as the frame measured,
// then as the next one's predecessor) and reads it once; its progress titles
// and its stop are the same with read-ahead on and off.
TEST(FramePool, ScansReadEachFrameOnce) {
    constexpr int FRAMES = 70;
    std::vector<std::string> titles;
    for (int read_ahead : READ_AHEADS) {
        SCOPED_TRACE(read_ahead_name(read_ahead));
        auto clip = std::make_unique<CountingClip>(FRAMES);
        CountingClip &counts = *clip;
        auto host = session(std::move(clip), read_ahead);
        host->filter().track[0] = INT_MAX;  // no value stops the scan
        host->clear_record();
        host->press_key(VK_DOWN);
        host->check_reads();
        EXPECT_EQ(host->current_frame(), FRAMES - 1);
        if (titles.empty()) titles = host->record().titles;
        EXPECT_EQ(host->record().titles, titles);
        for (int n = 0; n < FRAMES; ++n) EXPECT_EQ(counts.reads(n), 1) << "frame " << n;
    }
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), final_title(expected_value(FRAMES - 1, GAIN)));
}

DWORD protection(const void *address) {
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(address, &info, sizeof info) ? info.Protect : 0;
}

// An image held for another thread stays frame n's, in place, while the
// session shows many frames after it (in one pass and at random, whatever
// the read-ahead, guarded or not), until that thread releases it; once as
// many are held as may be, the next hold waits for a release.
TEST(FramePool, HeldImagesStayTheirFramesUntilReleased) {
    constexpr int FRAMES = 40, HELD = 7;
    const auto is_frame = [](const PIXEL_YC *image, int pitch, int n) {
        for (int y = 1; y < H; ++y)  // row 0 may not be readable when guarded
            for (int x = 0; x < W; ++x) {
                const PIXEL_YC p = image[std::ptrdiff_t(y) * pitch + x], want = pattern(n, x, y);
                if (p.y != want.y || p.cb != want.cb || p.cr != want.cr) return false;
            }
        return true;
    };
    for (bool stream : {false, true})
        for (bool guarded : {false, true})
            for (int read_ahead : READ_AHEADS) {
                SCOPED_TRACE(read_ahead_name(read_ahead) + (guarded ? ", guarded" : "") + (stream ? ", stream" : ""));
                std::unique_ptr<Clip> clip;
                if (stream) clip = std::make_unique<StreamClip>(FRAMES);
                else clip = std::make_unique<CountingClip>(FRAMES);
                auto host = session(std::move(clip), read_ahead, guarded);
                // As report does: a stream's frame is there once has_frame says so.
                for (int n = 0; n <= HELD && host->has_frame(n); ++n) host->show_frame(n);
                host->image(HELD - 1);
                const PIXEL_YC *before = host->hold_image(HELD - 1);
                host->image(HELD);
                const PIXEL_YC *frame = host->hold_image(HELD);
                for (int n = HELD + 1; n < FRAMES; ++n) {
                    ASSERT_TRUE(host->has_frame(n));
                    host->show_frame(n);
                    ASSERT_EQ(host->title(), final_title(expected_value(n, GAIN))) << "frame " << n;
                }
                EXPECT_TRUE(is_frame(before, host->pitch(), HELD - 1));
                EXPECT_TRUE(is_frame(frame, host->pitch(), HELD));
                std::thread([&] {
                    host->release_image(before);
                    host->release_image(frame);
                }).join();
                // As many held as may be: the one more waits until another thread releases one.
                std::vector<const PIXEL_YC *> held;
                for (int i = 0; i < host->most_held_images(); ++i) held.push_back(host->hold_image(FRAMES - 1));
                std::thread releaser([&] { host->release_image(held.front()); });
                held.front() = host->hold_image(FRAMES - 1);
                releaser.join();
                for (const PIXEL_YC *image : held) {
                    EXPECT_TRUE(is_frame(image, host->pitch(), FRAMES - 1));
                    host->release_image(image);
                }
                host->check_reads();
            }
}

// Every image handed out is read-only, first pixel to last, guarded or not.
TEST(FramePool, ImagesAreReadOnly) {
    for (int read_ahead : {0, READ_AHEAD_AUTO}) {
        SCOPED_TRACE(read_ahead_name(read_ahead));
        auto host = session(std::make_unique<CountingClip>(6), read_ahead);
        FILTER &fp = host->filter();
        ASSERT_TRUE(fp.exfunc->set_ycp_filtering_cache_size(&fp, W, H, 2, 0));
        for (int n : {0, 5, 2}) {
            const PIXEL_YC *image = fp.exfunc->get_ycp_filtering_cache_ex(&fp, host.get(), n, nullptr, nullptr);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(protection(image), DWORD(PAGE_READONLY)) << "frame " << n;
            EXPECT_EQ(protection(image + W * H - 1), DWORD(PAGE_READONLY)) << "frame " << n;
            const PIXEL_YC want = pattern(n, W - 1, H - 1), got = image[W * H - 1];
            EXPECT_TRUE(got.y == want.y && got.cb == want.cb && got.cr == want.cr) << "frame " << n;
        }
    }
}

std::string module_beside_test(const char *name) {
    char path[MAX_PATH];
    std::string program(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    return program.substr(0, program.find_last_of("\\/") + 1) + name;
}

// A plug-in that writes to the frame it renders, or to the predecessor it
// fetched, faults; the host notes it, the session goes on, and the run fails
// with a line naming the frame. The image written to is read again, so what
// the next caller is handed is the clip's.
TEST(FramePool, AWriteFailsTheRun) {
    for (bool guarded : {false, true})
        for (int read_ahead : {0, READ_AHEAD_AUTO}) {
            SCOPED_TRACE(read_ahead_name(read_ahead) + (guarded ? ", guarded" : ""));
            const RunningCase running("a plug-in writing to its images");
            HostOptions options;
            options.module_path = module_beside_test("writer.auf");
            options.read_ahead = read_ahead;
            options.guarded_images = guarded;
            Host host(std::make_unique<CountingClip>(6), options);
            host.show_frame(2);  // writes to frame 2, the edit image
            EXPECT_EQ(host.record().image_writes, 1);
            host.show_frame(3);  // writes to frame 2, fetched as the predecessor
            EXPECT_EQ(host.record().image_writes, 2);
            try {
                host.check_reads();
                ADD_FAILURE() << "no failure";
            } catch (const PluginFault &e) {
                EXPECT_STREQ(e.what(), "frame 2: the plug-in wrote to the image of frame 2, which it may only read");
            }
            FILTER &fp = host.filter();
            const PIXEL_YC *image = fp.exfunc->get_ycp_filtering_cache_ex(&fp, &host, 2, nullptr, nullptr);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image[0].y, pattern(2, 0, 0).y);
            EXPECT_EQ(protection(image), DWORD(PAGE_READONLY));  // read-only again
        }
}

// With the host's handler of writes to images in place, a read where the
// plug-in may not read still faults in guarded mode: row 0 and padding of
// whole pages, read here as a plug-in's stray read would be.
class Wide final : public Clip {
public:
    Wide() : Clip("wide", 682, 9, 3) {}
    void read_frame(int n, PIXEL_YC *dst, int pitch) override { draw(n, dst, pitch, 682, 9); }
};
constexpr int PITCH = 2048;  // three pages a row: row 0 and each row's padding fill whole pages

TEST(FramePool, GuardedReadsOutsideTheRowsStillFault) {    for (int read_ahead : {0, READ_AHEAD_AUTO}) {
        SCOPED_TRACE(read_ahead_name(read_ahead));
        HostOptions options;
        options.pitch = PITCH;
        options.guarded_images = true;
        options.read_ahead = read_ahead;
        Host host(std::make_unique<Wide>(), options);
        FILTER &fp = host.filter();
        ASSERT_TRUE(fp.exfunc->set_ycp_filtering_cache_size(&fp, PITCH, 9, 2, 0));
        const PIXEL_YC *image = fp.exfunc->get_ycp_filtering_cache_ex(&fp, &host, 1, nullptr, nullptr);
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(IsBadReadPtr(image, 1));                  // row 0
        EXPECT_TRUE(IsBadReadPtr(image + PITCH + 1000, 1));   // row 1's padding
        EXPECT_FALSE(IsBadReadPtr(image + PITCH, 682 * sizeof(PIXEL_YC)));  // row 1's pixels
        EXPECT_EQ(host.record().image_writes, 0);
    }
}

// The main window's picture of a guarded session: the host reads none of
// the guarded image's unreadable pages either.
TEST(FramePool, PaintsAGuardedSession) {
    HostOptions options;
    options.pitch = PITCH;
    options.guarded_images = true;
    Host host(std::make_unique<Wide>(), options);
    host.show_frame(1);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 700, 100);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    {
        const RunningCase running("painting a guarded session");
        host.main_view().paint(dc, RECT{0, 0, 700, 100});
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    host.check_reads();
}

// A stream read in one pass: frames measured as they arrive, the same titles
// as from the clip read at random, each frame read once; the count the host
// knows grows frame by frame and is final at the end.
TEST(OnePass, MeasuresAsFramesArrive) {
    constexpr int FRAMES = 30;
    for (int read_ahead : READ_AHEADS) {
        SCOPED_TRACE(read_ahead_name(read_ahead));
        auto host = session(std::make_unique<StreamClip>(FRAMES), read_ahead);
        std::vector<int> counts;
        host->hooks.on_render = [&](int frame) {
            EXPECT_GE(host->frame_count(), frame + 1);
            counts.push_back(host->frame_count());
        };
        int n = 0;
        for (; host->has_frame(n); ++n) {
            host->show_frame(n);
            EXPECT_EQ(host->current_frame(), n);
            if (n == 0) continue;
            ASSERT_TRUE(host->last_result()) << "frame " << n;
            EXPECT_EQ(host->title(), final_title(expected_value(n, GAIN))) << "frame " << n;
        }
        host->check_reads();
        EXPECT_EQ(n, FRAMES);
        EXPECT_TRUE(host->clip().complete());
        EXPECT_EQ(host->frame_count(), FRAMES);
        EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
        EXPECT_FALSE(host->has_frame(FRAMES));

        // Gone by: the fetch answers with no image and the read error says why.
        host->show_frame(1);
        EXPECT_FALSE(host->last_result());
        EXPECT_THROW(host->check_reads(), ClipError);
    }
}

// A stream that breaks: the frames before it are measured, then the error
// reaches the caller as the clip's own error.
TEST(OnePass, ADamagedFrameEndsTheRunWithItsError) {
    for (int read_ahead : {0, READ_AHEAD_AUTO}) {
        SCOPED_TRACE(read_ahead_name(read_ahead));
        auto host = session(std::make_unique<StreamClip>(30, 12), read_ahead);
        int n = 0;
        try {
            for (; host->has_frame(n); ++n) {
                host->show_frame(n);
                host->check_reads();
            }
            ADD_FAILURE() << "the stream ended without its error";
        } catch (const ClipError &e) {
            EXPECT_STREQ(e.what(), "stream: frame 12 is damaged");
        }
        EXPECT_EQ(n, 12);
    }
}

// Several threads read consecutive frames of a stream at once, finishing out
// of order: each frame is still measured as itself, the count the host knows
// is final at the end, and an end or a failure found while frames before it
// are still being read comes only after them, as from one thread.
TEST(OnePass, FramesReadAtOnceOnSeveralThreadsKeepTheirPlaces) {
    struct Case {
        const char *label;
        int frames, broken;
    };
    // 31 frames: frame 30 is still being read when the end is found; frame 12
    // when frame 13 fails.
    const Case cases[] = {{"ends", 31, -1}, {"fails", 31, 13}};
    for (const Case &c : cases)
        for (int read_ahead : {3, 6}) {
            SCOPED_TRACE(std::string(c.label) + ", " + read_ahead_name(read_ahead));
            auto clip = std::make_unique<ParallelStreamClip>(c.frames, c.broken);
            ParallelStreamClip &stream = *clip;
            auto host = session(std::move(clip), read_ahead);
            int n = 0;
            std::string error;
            try {
                for (; host->has_frame(n); ++n) {
                    host->show_frame(n);
                    host->check_reads();
                    if (n == 0) continue;
                    ASSERT_TRUE(host->last_result()) << "frame " << n;
                    EXPECT_EQ(host->title(), final_title(expected_value(n, GAIN))) << "frame " << n;
                }
            } catch (const ClipError &e) {
                error = e.what();
            }
            EXPECT_GE(stream.most_in_flight(), 2);
            if (c.broken < 0) {
                EXPECT_EQ(error, "");
                EXPECT_EQ(n, c.frames);
                EXPECT_TRUE(host->clip().complete());
                EXPECT_EQ(host->frame_count(), c.frames);
                EXPECT_FALSE(host->has_frame(c.frames + 1));
            } else {
                EXPECT_EQ(error, "stream: frame 13 is damaged");
                EXPECT_EQ(n, c.broken);
                EXPECT_THROW(host->has_frame(c.broken + 1), ClipError);
            }
        }
}

}  // namespace
