// The clip reader on streams and the edges of files: one pass over a pipe,
// spooling into $TMPDIR, a clip cut short, full-range samples, special files,
// and several threads reading one file at once.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "host/clips/clip.h"
#include "host/clips/convert.h"
#include "tests/host/clips/y4m_files.h"

namespace {

const Layout C420{"C420", 2, 2, 1};

// $TMPDIR set to a folder while one is alive, then as it was.
class Tmpdir {
public:
    explicit Tmpdir(const std::string &dir) {
        if (const char *was = std::getenv("TMPDIR")) was_ = was;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~Tmpdir() {
        if (was_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", was_.c_str(), 1);
    }

private:
    std::string was_;
};

// A pipe with a thread writing bytes into it; the read end as a stream.
class Pipe {
public:
    explicit Pipe(std::string bytes) : bytes_(std::move(bytes)) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        read_fd_ = fds[0];
        writer_ = std::thread([this, fd = fds[1]] {
            for (std::size_t at = 0; at < bytes_.size();) {
                const ssize_t n = ::write(fd, bytes_.data() + at, bytes_.size() - at);
                if (n <= 0) break;  // the reader stopped reading
                at += std::size_t(n);
            }
            ::close(fd);
        });
    }
    ~Pipe() {
        if (in_)
            std::fclose(in_);
        else
            ::close(read_fd_);
        writer_.join();
    }
    std::FILE *stream() {
        if (!in_) in_ = ::fdopen(read_fd_, "rb");
        return in_;
    }
    int fd() const { return read_fd_; }

private:
    std::string bytes_;
    int read_fd_;
    std::FILE *in_ = nullptr;
    std::thread writer_;
};

// Frames of distinct solid colours, 4x2 4:2:0: frame n has Y 16 + 10n.
std::vector<std::string> numbered_frames(int count) {
    std::vector<std::string> frames;
    for (int n = 0; n < count; ++n)
        frames.push_back(solid(C420, 4, 2, 16 + 10 * n, 100 + n, 200 - n));
    return frames;
}

void expect_numbered(const std::vector<PIXEL_YC> &frame, int n) {
    for (const PIXEL_YC &p : frame)
        EXPECT_PIXEL(p, expect_y(16 + 10 * n, 8), expect_c(100 + n, 8), expect_c(200 - n, 8));
}

// Every frame of a one-pass clip, in turn, checking the count as it grows.
std::vector<std::vector<PIXEL_YC>> read_all_once(Clip &clip) {
    EXPECT_TRUE(clip.one_pass());
    std::vector<std::vector<PIXEL_YC>> frames;
    for (;;) {
        EXPECT_FALSE(clip.complete());
        EXPECT_EQ(clip.frame_count(), int(frames.size()));
        std::vector<PIXEL_YC> f(std::size_t(clip.width()) * clip.height());
        if (!clip.read_numbered(int(frames.size()), f.data(), clip.width())) break;
        frames.push_back(std::move(f));
    }
    EXPECT_TRUE(clip.complete());
    EXPECT_EQ(clip.frame_count(), int(frames.size()));
    PIXEL_YC spare[8];
    EXPECT_FALSE(clip.read_numbered(int(frames.size()), spare, 4)) << "read on after its end";
    return frames;
}

// How a clip reaches the reader: a file, a pipe spooled, a pipe read once.
enum class Route { FILE, SPOOLED, ONE_PASS };
const char *ROUTE_NAMES[] = {"file", "spooled pipe", "one-pass pipe"};

// The clip's frames and warning by one route; throws what the reader throws.
struct Outcome {
    std::vector<std::vector<PIXEL_YC>> frames;
    std::string warning;
};

Outcome open_by(Route route, const TempDir &dir, const std::string &bytes) {
    Outcome out;
    if (route == Route::FILE) {
        auto clip = open_y4m(dir.write("clip.y4m", bytes));
        for (int n = 0; n < clip->frame_count(); ++n) out.frames.push_back(read(*clip, n));
        out.warning = clip->warning();
        return out;
    }
    Pipe pipe(bytes);
    auto clip = open_y4m_stream(pipe.stream(), "piped", {.one_pass = route == Route::ONE_PASS});
    if (route == Route::ONE_PASS) {
        out.frames = read_all_once(*clip);
    } else {
        EXPECT_FALSE(clip->one_pass());
        for (int n = 0; n < clip->frame_count(); ++n) out.frames.push_back(read(*clip, n));
    }
    out.warning = clip->warning();
    return out;
}

class Routes : public ::testing::TestWithParam<Route> {
protected:
    TempDir dir;
};

TEST_P(Routes, EveryFrameArrivesInOrder) {
    const Outcome got = open_by(GetParam(), dir, y4m("W4 H2 C420", numbered_frames(7), " Ib"));
    ASSERT_EQ(got.frames.size(), 7u);
    for (int n = 0; n < 7; ++n) {
        SCOPED_TRACE(n);
        expect_numbered(got.frames[n], n);
    }
    EXPECT_EQ(got.warning, "");
}

// A clip cut short keeps its complete frames and says which frame it lost.
TEST_P(Routes, ALastFrameCutShortIsLeftOutWithAWarning) {
    const std::string f = solid(C420, 4, 2, 16, 128, 128), full = y4m("W4 H2", numbered_frames(3));
    struct Case {
        const char *label;
        std::string bytes;
        std::size_t frames;
        std::string warning;
    };
    const Case cases[] = {
        {"data cut", full + "FRAME\n" + f.substr(0, 5), 3,
         ": frame 3 is truncated: 5 of 12 bytes; the 3 complete frames before it are used"},
        {"no data", full + "FRAME\n", 3, ": frame 3 is truncated: 0 of 12 bytes"},
        {"header cut", full + "FRAME Ib", 3, ": frame 3 is truncated: 0 of 12 bytes"},
        {"marker cut", full + "FRA", 3, ": frame 3 is truncated: 0 of 12 bytes"},
        {"one frame left", y4m("W4 H2", numbered_frames(1)) + "FRAME\n" + f.substr(0, 11), 1,
         ": frame 1 is truncated: 11 of 12 bytes; the 1 complete frame before it is used"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome got = open_by(GetParam(), dir, c.bytes);
        ASSERT_EQ(got.frames.size(), c.frames);
        for (std::size_t n = 0; n < c.frames; ++n) expect_numbered(got.frames[n], int(n));
        EXPECT_NE(got.warning.find(c.warning), std::string::npos) << got.warning;
        EXPECT_EQ(got.warning.find('\n'), std::string::npos);
    }
}

TEST_P(Routes, BadStreamsAreRefusedWithTheFilesMessages) {
    const std::string f = solid(C420, 4, 2, 16, 128, 128);
    const std::pair<std::string, std::string> cases[] = {
        {"RIFF....WAVE", "not a YUV4MPEG2 file"},
        {y4m("W4 H2", {}), "no frames"},
        {y4m("W4 H2", {f.substr(0, 7)}), "frame 0 is truncated: 7 of 12 bytes"},
        {"YUV4MPEG2 W4 H2\nFRAME Ib", "frame 0: frame header not terminated"},
        {y4m("W4 H2", {f}) + "FRAMX\n" + f, "frame 1: no FRAME header at byte 34"},
        {y4m("W4 H2 C411", {f}), "unsupported colour space 'C411'"},
        {y4m("W8000 H8000 C444p16", {f}), "frame 0 is truncated: 12 of 384000000 bytes"},
    };
    for (const auto &[bytes, problem] : cases) {
        SCOPED_TRACE(problem);
        try {
            open_by(GetParam(), dir, bytes);
            ADD_FAILURE() << "opened";
        } catch (const ClipError &e) {
            EXPECT_NE(std::string(e.what()).find(problem), std::string::npos) << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clip, Routes,
                         ::testing::Values(Route::FILE, Route::SPOOLED, Route::ONE_PASS),
                         [](const ::testing::TestParamInfo<Route> &info) {
                             std::string name = ROUTE_NAMES[int(info.param)];
                             for (char &c : name)
                                 if (c == ' ' || c == '-') c = '_';
                             return name;
                         });

// What wrote a stream is asked once, where the stream ends however it ends;
// its failure is the clip's, and a clip named otherwise is named so throughout.
TEST(Streams, TheWritersFailureAtTheEndIsTheClips) {
    const std::string f = solid(C420, 4, 2, 16, 128, 128), whole = y4m("W4 H2", numbered_frames(3));
    const std::pair<const char *, std::string> ends[] = {
        {"whole", whole}, {"data cut", whole + "FRAME\n" + f.substr(0, 5)},
        {"header cut", whole + "FRA"}, {"empty", ""}, {"header line cut", "YUV4MPEG2 W4"}};
    for (bool one_pass : {false, true}) {
        for (const auto &[label, bytes] : ends) {
            SCOPED_TRACE(std::string(one_pass ? "one pass, " : "spooled, ") + label);
            for (bool writer_failed : {false, true}) {
                int asked = 0;
                OpenOptions options{.one_pass = one_pass, .name = "movie.mkv"};
                options.stream_ended = [&] {
                    ++asked;
                    if (writer_failed) throw ClipError("movie.mkv: the decoder failed");
                };
                Pipe pipe(bytes);
                std::string error, warning;
                std::size_t frames = 0;
                try {
                    auto clip = open_y4m(std::string("/dev/fd/") + std::to_string(pipe.fd()), options);
                    EXPECT_EQ(clip->name(), "movie.mkv");
                    if (one_pass) frames = read_all_once(*clip).size();
                    else for (; frames < std::size_t(clip->frame_count()); ++frames) read(*clip, int(frames));
                    warning = clip->warning();
                } catch (const ClipError &e) {
                    error = e.what();
                }
                EXPECT_EQ(asked, 1);
                if (writer_failed) {
                    EXPECT_EQ(error, "movie.mkv: the decoder failed");
                    continue;
                }
                // As without a writer to ask, under the name given.
                if (bytes.size() < whole.size()) {
                    EXPECT_EQ(error.rfind("movie.mkv: ", 0), 0u) << error;
                } else {
                    EXPECT_EQ(error, "");
                    EXPECT_EQ(frames, 3u);
                    EXPECT_EQ(warning.empty(), bytes == whole) << warning;
                    if (!warning.empty()) EXPECT_EQ(warning.rfind("movie.mkv: frame 3 is truncated", 0), 0u);
                }
            }
        }
    }
}

// ---------------------------------------------------------------- one pass

TEST(OnePass, CannotGoBackAndHoldsNoTemporaryFile) {
    TempDir tmp;
    std::optional<Tmpdir> tmpdir(std::in_place, fs::path(tmp.path()).string());  // until reset below
    Pipe pipe(y4m("W4 H2", numbered_frames(3)));
    auto clip = open_y4m_stream(pipe.stream(), "piped", {.one_pass = true});
    tmpdir.reset();
    EXPECT_EQ(clip->frame_count(), 0);
    std::vector<PIXEL_YC> f(8);
    ASSERT_TRUE(clip->read_numbered(0, f.data(), 4));
    expect_numbered(f, 0);
    EXPECT_THROW(clip->read_frame(0, f.data(), 4), ClipError);
    EXPECT_TRUE(fs::is_empty(fs::path(tmp.path())));
}

// A stream is refused at its first wrong bytes, without being read to its end.
TEST(OnePass, GarbageIsRefusedAtOnce) {
    for (bool one_pass : {false, true}) {
        SCOPED_TRACE(one_pass ? "one pass" : "spooled");
        for (const char *device : {"/dev/zero", "/dev/urandom"}) {
            SCOPED_TRACE(device);
            try {
                open_y4m(device, {.one_pass = one_pass});
                ADD_FAILURE() << "opened";
            } catch (const ClipError &e) {
                EXPECT_EQ(std::string(e.what()), std::string(device) + ": not a YUV4MPEG2 file");
            }
        }
    }
}

// The stream is read ahead of read_numbered on a thread of the clip's own: frames
// still come in order, each once, and what stopped the stream comes out only
// after every frame before it.
TEST(OnePass, FramesReadAheadComeInOrderBeforeWhatStoppedTheStream) {
    const std::string frames = y4m("W4 H2", numbered_frames(7));
    const std::string f = solid(C420, 4, 2, 16, 128, 128);
    const std::pair<std::string, std::string> cases[] = {
        {frames + "FRAMX\n" + f, "frame 7: no FRAME header"},
        {frames + "FRAME\n" + f.substr(0, 5), ""},  // cut short: left out with a warning
        {frames, ""},
    };
    for (const auto &[bytes, problem] : cases) {
        SCOPED_TRACE(problem.empty() ? "ends" : problem);
        Pipe pipe(bytes);
        auto clip = open_y4m_stream(pipe.stream(), "piped", {.one_pass = true});
        std::vector<PIXEL_YC> frame(8);
        for (int n = 0; n < 7; ++n) {
            ASSERT_TRUE(clip->read_numbered(n, frame.data(), 4)) << "frame " << n;
            expect_numbered(frame, n);
            EXPECT_EQ(clip->frame_count(), n + 1);
        }
        if (problem.empty()) {
            EXPECT_FALSE(clip->read_numbered(7, frame.data(), 4));
            EXPECT_TRUE(clip->complete());
            EXPECT_EQ(clip->warning().find("frame 7 is truncated") != std::string::npos, bytes != frames)
                << clip->warning();
            continue;
        }
        for (int again = 0; again < 2; ++again) {  // and again when asked again
            try {
                clip->read_numbered(7, frame.data(), 4);
                ADD_FAILURE() << "read past the damage";
            } catch (const ClipError &e) {
                EXPECT_NE(std::string(e.what()).find(problem), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(clip->frame_count(), 7);
    }
}

// Threads read consecutive frames at once, as the host's workers do, each
// claiming the next number: each gets its own frame, exactly once, and every
// claim from the stream's end on gets that end, or what stopped the stream,
// however the reads interleave. A frame asked for again is refused.
TEST(OnePass, ThreadsReadConsecutiveFramesAtOnce) {
    constexpr int FRAMES = 20;  // numbered frames' luma stays within 8 bits
    const std::string frames = y4m("W4 H2", numbered_frames(FRAMES));
    const std::string f = solid(C420, 4, 2, 16, 128, 128);
    struct Case {
        const char *label;
        std::string bytes, problem, warning;
    };
    const Case cases[] = {
        {"ends", frames, "", ""},
        {"cut short", frames + "FRAME\n" + f.substr(0, 5), "", "frame 20 is truncated: 5 of 12 bytes"},
        {"fails", frames + "FRAMX\n" + f, "piped: frame 20: no FRAME header at byte", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Pipe pipe(c.bytes);
        auto clip = open_y4m_stream(pipe.stream(), "piped", {.one_pass = true});
        const int readers = clip->one_pass_readers();
        ASSERT_GE(readers, 2);
        std::atomic<int> next{0};
        std::mutex mutex;
        std::vector<int> reads(FRAMES + readers, 0);
        std::vector<std::string> stops;  // what each thread's last claim gave
        std::vector<std::thread> threads;
        for (int t = 0; t < readers; ++t)
            threads.emplace_back([&] {
                std::vector<PIXEL_YC> frame(8);
                for (;;) {
                    const int n = next++;
                    std::string stop;
                    try {
                        if (clip->read_numbered(n, frame.data(), 4)) {
                            expect_numbered(frame, n);
                            std::lock_guard<std::mutex> lock(mutex);
                            ++reads[std::size_t(n)];
                            continue;
                        }
                        stop = "end at " + std::to_string(n);
                    } catch (const ClipError &e) {
                        stop = e.what();
                    }
                    std::lock_guard<std::mutex> lock(mutex);
                    stops.push_back(n >= FRAMES ? stop : "frame " + std::to_string(n) + ": " + stop);
                    return;
                }
            });
        for (std::thread &t : threads) t.join();
        for (int n = 0; n < FRAMES; ++n) EXPECT_EQ(reads[std::size_t(n)], 1) << "frame " << n;
        ASSERT_EQ(stops.size(), std::size_t(readers));
        for (const std::string &stop : stops)
            if (c.problem.empty())
                EXPECT_EQ(stop.rfind("end at ", 0), 0u) << stop;
            else
                EXPECT_EQ(stop.rfind(c.problem, 0), 0u) << stop;
        EXPECT_EQ(clip->frame_count(), FRAMES);
        EXPECT_EQ(clip->complete(), c.problem.empty());
        EXPECT_EQ(clip->warning().find(c.warning) != std::string::npos, true) << clip->warning();
        EXPECT_EQ(clip->warning().empty(), c.warning.empty());
        std::vector<PIXEL_YC> again(8);
        EXPECT_THROW(clip->read_numbered(FRAMES - 1, again.data(), 4), ClipError);
    }
}

// A clip let go before its stream ends stops reading it: its thread, waiting
// for room to read ahead into, ends with it.
TEST(OnePass, AClipLetGoEarlyStopsReading) {
    Pipe pipe(y4m("W4 H2", numbered_frames(20)));
    auto clip = open_y4m_stream(pipe.stream(), "piped", {.one_pass = true});
    std::vector<PIXEL_YC> frame(8);
    ASSERT_TRUE(clip->read_numbered(0, frame.data(), 4));
    clip.reset();
    // What is left in the pipe was never read: the next frame's header is there.
    std::vector<char> rest(1 << 16);
    const std::size_t n = std::fread(rest.data(), 1, rest.size(), pipe.stream());
    EXPECT_GT(n, 0u);
    EXPECT_EQ(std::string(rest.data(), std::min<std::size_t>(n, 5)), "FRAME");
}

// /dev/stdin from a pipe is standard input, read as a stream.
TEST(OnePass, DevStdinFromAPipeIsAStream) {
    for (bool one_pass : {false, true}) {
        SCOPED_TRACE(one_pass ? "one pass" : "spooled");
        Pipe pipe(y4m("W4 H2", numbered_frames(2)));
        const int saved = ::dup(0);
        ASSERT_EQ(::dup2(pipe.fd(), 0), 0);
        std::unique_ptr<Clip> clip;
        try {
            clip = open_y4m("/dev/stdin", {.one_pass = one_pass});
        } catch (const ClipError &e) {
            ADD_FAILURE() << e.what();
        }
        ::dup2(saved, 0);
        ::close(saved);
        if (!clip) continue;
        if (one_pass) {
            EXPECT_EQ(read_all_once(*clip).size(), 2u);
        } else {
            ASSERT_EQ(clip->frame_count(), 2);
            expect_numbered(read(*clip, 1), 1);
        }
    }
}

// Standard input redirected from a file is that file: read anywhere, not copied.
TEST(OnePass, StandardInputFromAFileIsTheFile) {
    TempDir dir, tmp;
    const std::string path = dir.write("in.y4m", y4m("W4 H2", numbered_frames(3)));
    const int file = ::open(path.c_str(), O_RDONLY), saved = ::dup(0);
    ASSERT_EQ(::dup2(file, 0), 0);
    ::close(file);
    std::optional<Tmpdir> tmpdir(std::in_place, fs::path(tmp.path()).string());  // until reset below
    std::unique_ptr<Clip> clip;
    try {
        clip = open_y4m("-", {.one_pass = true});
    } catch (const ClipError &e) {
        ADD_FAILURE() << e.what();
    }
    tmpdir.reset();
    ::dup2(saved, 0);
    ::close(saved);
    ASSERT_TRUE(clip);
    EXPECT_FALSE(clip->one_pass());
    EXPECT_EQ(clip->name(), "<stdin>");
    ASSERT_EQ(clip->frame_count(), 3);
    for (int n : {2, 0, 1}) expect_numbered(read(*clip, n), n);
    EXPECT_TRUE(fs::is_empty(fs::path(tmp.path())));
}

// ---------------------------------------------------------------- spooling

// Files open in this process whose path lies in dir (a spool is unlinked at once, so
// only its descriptor shows it).
int open_files_in(const fs::path &dir) {
    int count = 0;
    for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        const std::string target = fs::read_symlink(entry.path(), ignored).string();
        if (target.rfind(dir.string() + "/", 0) == 0) ++count;
    }
    return count;
}

TEST(Spooling, GoesToTmpdirReportsProgressAndLeavesNothing) {
    TempDir tmp;
    std::optional<Tmpdir> tmpdir(std::in_place, fs::path(tmp.path()).string());  // until reset below
    std::vector<std::int64_t> reports;
    Pipe pipe(y4m("W4 H2", numbered_frames(5)));
    auto clip =
        open_y4m_stream(pipe.stream(), "piped",
                        {.spooling = [&](std::int64_t bytes) { reports.push_back(bytes); }});
    tmpdir.reset();
    EXPECT_EQ(open_files_in(fs::path(tmp.path())), 1);
    EXPECT_TRUE(fs::is_empty(fs::path(tmp.path()))) << "the spool has a name";
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 5 * 12);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    for (int n : {4, 0, 2}) expect_numbered(read(*clip, n), n);
    clip.reset();
    EXPECT_EQ(open_files_in(fs::path(tmp.path())), 0);
}

// The host stops a copy (an interrupted run) by throwing from the progress callback.
TEST(Spooling, StoppedByItsCallbackLeavesNothing) {
    TempDir tmp;
    std::optional<Tmpdir> tmpdir(std::in_place, fs::path(tmp.path()).string());  // until reset below
    struct Stop {};
    Pipe pipe(y4m("W4 H2", numbered_frames(3)));
    EXPECT_THROW(
        open_y4m_stream(pipe.stream(), "piped", {.spooling = [](std::int64_t) { throw Stop{}; }}),
        Stop);
    tmpdir.reset();
    EXPECT_EQ(open_files_in(fs::path(tmp.path())), 0);
    EXPECT_TRUE(fs::is_empty(fs::path(tmp.path())));
}

TEST(Spooling, AnUnusableTmpdirIsNamed) {
    TempDir tmp;
    const std::string missing = (fs::path(tmp.path()) / "no such folder").string();
    std::optional<Tmpdir> tmpdir(std::in_place, missing);  // until reset below
    Pipe pipe(y4m("W4 H2", numbered_frames(1)));
    try {
        open_y4m_stream(pipe.stream(), "piped");
        ADD_FAILURE() << "opened";
    } catch (const ClipError &e) {
        EXPECT_NE(std::string(e.what()).find("piped: cannot create a temporary file in " + missing),
                  std::string::npos)
            << e.what();
    }
    tmpdir.reset();
}

// ---------------------------------------------------------------- files

TEST(Files, ADirectoryIsNamedAsOne) {
    TempDir dir;
    try {
        open_y4m(fs::path(dir.path()).string());
        ADD_FAILURE() << "opened";
    } catch (const ClipError &e) {
        EXPECT_EQ(std::string(e.what()), fs::path(dir.path()).string() + ": is a directory, not a clip");
    }
}

TEST(Files, FullRangeUsesTheFullScale) {
    TempDir dir;
    struct Case {
        std::string params;
        Layout layout;
        unsigned Y, Cb, Cr;
        short y, cb, cr;
    };
    const Case cases[] = {
        {"C420jpeg XCOLORRANGE=FULL", {"C420jpeg", 2, 2, 1}, 255, 0, 128, 4096, -2056, 0},
        {"C420jpeg XCOLORRANGE=FULL", {"C420jpeg", 2, 2, 1}, 0, 255, 64, 0, 2040, -1028},
        {"C444p10 XCOLORRANGE=FULL", {"C444p10", 1, 1, 2}, 1023, 1023, 0, 4096, 2046, -2050},
        {"Cmono XCOLORRANGE=FULL", {"Cmono", 0, 0, 1}, 128, 0, 0, 2056, 0, 0},
        {"Cmono16 XCOLORRANGE=FULL", {"Cmono16", 0, 0, 2}, 65535, 0, 0, 4096, 0, 0},
        {"C420 XCOLORRANGE=LIMITED", {"C420", 2, 2, 1}, 255, 0, 128, 4470, -2341, 0},
        {"C420 XCOLORRANGE=FULL XCOLORRANGE=LIMITED",
         {"C420", 2, 2, 1},
         235,
         16,
         240,
         4096,
         -2048,
         2048},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params + " " + std::to_string(c.Y));
        auto clip = open_y4m(dir.write(
            "range.y4m", y4m("W3 H3 " + c.params, {solid(c.layout, 3, 3, c.Y, c.Cb, c.Cr)})));
        for (const PIXEL_YC &p : read(*clip, 0)) EXPECT_PIXEL(p, c.y, c.cb, c.cr);
    }
}

// Frames of over a megabyte are read in bands of rows; the bands' seams, odd
// sizes and the chroma rows they share must not show.
TEST(Files, LargeFramesReadInBandsAsAWhole) {
    TempDir dir;
    struct Case {
        const char *tag;
        SampleFormat format;
        int w, h;
    };
    const Case cases[] = {
        {"C420", {1, 1, true, 8, false}, 1024, 1001},
        {"C422p10", {1, 0, true, 10, false}, 777, 901},
        {"C444p16", {0, 0, true, 16, false}, 1001, 333},
        {"Cmono", {0, 0, false, 8, false}, 2000, 999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        const Conversion conversion(c.format, c.w, c.h);
        std::string frame(std::size_t(conversion.frame_bytes()), '\0');
        std::uint32_t state = 12345;
        for (char &b : frame) b = char((state = state * 1103515245 + 12345) >> 23);
        const std::string params =
            "W" + std::to_string(c.w) + " H" + std::to_string(c.h) + " " + c.tag;
        auto clip = open_y4m(dir.write("big.y4m", y4m(params, {frame, frame})));
        std::vector<PIXEL_YC> want(std::size_t(c.w) * c.h);
        convert_frame(convert_reference, conversion,
                      reinterpret_cast<const unsigned char *>(frame.data()), want.data(), c.w);
        for (int n : {1, 0}) {
            const auto got = read(*clip, n);
            std::size_t i = 0;
            while (i < want.size() && same(got[i], want[i])) ++i;
            EXPECT_EQ(i, want.size()) << "first difference at x=" << i % c.w << " y=" << i / c.w;
        }
    }
}

// Worker threads read frames of one clip at once, each into its own image.
TEST(Files, ThreadsReadFramesAtOnce) {
    TempDir dir;
    const int frames = 24;
    auto clip = open_y4m(dir.write("many.y4m", y4m("W4 H2", numbered_frames(frames))));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<PIXEL_YC> f(8);
            for (int i = 0; i < 400; ++i) {
                const int n = (i * 7 + t * 5) % frames;
                clip->read_frame(n, f.data(), 4);
                if (f[5].y != expect_y(16 + 10 * n, 8) || f[5].cb != expect_c(100 + n, 8)) ++wrong;
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
