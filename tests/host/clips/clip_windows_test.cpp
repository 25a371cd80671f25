// The clip reader's Windows side, in the 32-bit build under Wine: UTF-8 paths
// through the wide functions, directories, positional reads from several
// threads, and pipes read once or spooled to a temporary file.
#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/clips/clip.h"
#include "host/system/text.h"

namespace {

// 4x2 4:2:0 frames of solid colours: frame n has Y 16 + 10n, so y = round(10n * 4096 / 219).
std::string clip_bytes(int frames, const std::string &tail = "") {
    std::string out = "YUV4MPEG2 W4 H2 C420\n";
    // A frame is 6 bytes of marker, 8 of luma and two 2x1 chroma planes of neutral 128. Y must fit
    // in a byte, so at most 24 frames can be made: frame 23 has 246, and frame 24 would wrap.
    for (int n = 0; n < frames; ++n)
        out += "FRAME\n" + std::string(8, char(16 + 10 * n)) + std::string(4, char(128));
    return out + tail;
}

// Adding half the divisor before an integer division rounds to nearest, with both sides doubled to
// keep the half exact. For n = 2 this is (163840 + 219) / 438 = 374. It holds for n of 0 and
// above.
short luma_of(int n) { return short((10 * n * 4096 * 2 + 219) / (2 * 219)); }

// A folder of its own under the Windows temporary folder, removed with what it holds.
class Folder {
public:
    Folder() {
        wchar_t dir[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, dir);
        // GetTempPathW returns a path ending in a backslash, so the name is appended directly. The
        // process id keeps simultaneous runs apart.
        path_ = std::wstring(dir) + L"velthane-clip-test-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~Folder() {
        // Files go first because RemoveDirectoryW removes only empty directories. Tests declare
        // the Folder before the clip, so the clip is destroyed first and does not hold a file open
        // here.
        for (const std::wstring &f : files_) DeleteFileW(f.c_str());
        for (const std::wstring &d : dirs_) RemoveDirectoryW(d.c_str());
        RemoveDirectoryW(path_.c_str());
    }
    // A file of these bytes under this UTF-8 name; its UTF-8 path.
    std::string write(const std::string &name, const std::string &bytes) {
        const std::wstring file = path_ + L"\\" + utf8_to_wide(name);
        const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        DWORD wrote = 0;
        WriteFile(h, bytes.data(), DWORD(bytes.size()), &wrote, nullptr);
        // The handle was opened with no sharing, so it must be closed before the reader can open
        // the same file.
        CloseHandle(h);
        files_.push_back(file);
        return wide_to_utf8(file);
    }
    std::string folder(const std::string &name) {
        const std::wstring dir = path_ + L"\\" + utf8_to_wide(name);
        CreateDirectoryW(dir.c_str(), nullptr);
        dirs_.push_back(dir);
        return wide_to_utf8(dir);
    }

private:
    std::wstring path_;
    std::vector<std::wstring> files_, dirs_;
};

std::vector<PIXEL_YC> read(Clip &clip, int n) {
    std::vector<PIXEL_YC> f(std::size_t(clip.width()) * clip.height());
    clip.read_frame(n, f.data(), clip.width());
    return f;
}

TEST(WindowsClips, NamesOutsideTheCodePageOpen) {
    Folder folder;
    // One name has a four-byte UTF-8 sequence, which becomes two UTF-16 units, and the last has a
    // double space and a space before the extension.
    for (const char *name : {"caf\xC3\xA9.y4m", "d\xC3\xBCmp \xE7\xB8\x9E.y4m",
                             "film \xF0\x9F\x8E\x9E.y4m", "with  spaces .y4m"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.write(name, clip_bytes(3));
        try {
            auto clip = open_y4m(path);
            EXPECT_EQ(clip->name(), path);
            ASSERT_EQ(clip->frame_count(), 3);
            EXPECT_EQ(read(*clip, 2)[5].y, luma_of(2));
        } catch (const ClipError &e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(WindowsClips, FailuresAreSaidInWords) {
    Folder folder;
    // The second path treats a plain file as a folder, and the third names a folder that does not
    // exist. The last has no complete frame before the cut, which makes it an error; after at
    // least one whole frame a cut is only a warning.
    const struct {
        std::string path, problem;
    } cases[] = {
        {folder.folder("a folder \xE7\xB8\x9E"), ": is a directory, not a clip"},
        {folder.write("x", "") + "\\missing.y4m", ": cannot open: "},
        {folder.write("missing dir", "") + "-gone\\clip.y4m",
         ": cannot open: No such file or directory"},
        {folder.write("cut.y4m", clip_bytes(0, "FRAME\n1234")),
         ": frame 0 is truncated: 4 of 12 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        try {
            open_y4m(c.path);
            ADD_FAILURE() << "opened";
        } catch (const ClipError &e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(c.path + c.problem, 0), 0u) << what;
            EXPECT_EQ(what.find("error "), std::string::npos) << what;
        }
    }
}

TEST(WindowsClips, ALastFrameCutShortIsAWarning) {
    Folder folder;
    auto clip = open_y4m(folder.write("cut.y4m", clip_bytes(4, "FRAME\n12345")));
    // The incomplete frame is not counted, yet the warning numbers it 4, the index it would have
    // had.
    EXPECT_EQ(clip->frame_count(), 4);
    EXPECT_NE(clip->warning().find("frame 4 is truncated: 5 of 12 bytes"), std::string::npos)
        << clip->warning();
}

TEST(WindowsClips, ThreadsReadFramesAtOnce) {
    Folder folder;
    const int frames = 20;
    auto clip = open_y4m(folder.write("many.y4m", clip_bytes(frames)));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            std::vector<PIXEL_YC> f(8);
            for (int i = 0; i < 200; ++i) {
                // Stepping by 3 through 20 frames reaches each of them, ten times in 200 reads.
                // The starts 0, 7, 14, 1, 8 and 15 differ, so the threads want different frames
                // and a shared file position would mix them up.
                const int n = (i * 3 + t * 7) % frames;
                clip->read_frame(n, f.data(), 4);
                if (f[6].y != luma_of(n)) ++wrong;
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// An anonymous pipe with a thread writing the bytes in; the read end as a stream.
class Pipe {
public:
    explicit Pipe(std::string bytes) : bytes_(std::move(bytes)) {
        HANDLE read_end, write_end;
        CreatePipe(&read_end, &write_end, nullptr, 0);
        // The bytes may exceed what the pipe buffers, and then WriteFile waits for a reader;
        // writing from the constructor itself could block for good. The thread uses bytes_ through
        // this, so the object must stay in place.
        writer_ = std::thread([this, write_end] {
            DWORD wrote = 0;
            for (std::size_t at = 0; at < bytes_.size(); at += wrote)
                if (!WriteFile(write_end, bytes_.data() + at, DWORD(bytes_.size() - at), &wrote,
                               nullptr))
                    break;
            // The reader sees the end of the stream only once the write end is closed.
            CloseHandle(write_end);
        });
        // Ownership of the handle passes to the descriptor and then to the stream, so fclose
        // releases all three. Binary mode keeps sample bytes from being altered as line endings.
        in_ = _fdopen(_open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY | _O_BINARY),
                      "rb");
    }
    ~Pipe() {
        // Closing comes before joining: if the reader stopped early, the writer may be waiting in
        // WriteFile, and closing the read end makes that call fail so the thread can finish.
        std::fclose(in_);
        writer_.join();
    }
    std::FILE *stream() const { return in_; }

private:
    std::string bytes_;
    std::FILE *in_;
    std::thread writer_;
};

TEST(WindowsClips, PipesAreReadOnceOrSpooled) {
    for (bool one_pass : {false, true}) {
        SCOPED_TRACE(one_pass ? "one pass" : "spooled");
        // A pipe can be read just once, so each mode gets its own. It is declared before the clip
        // and so outlives it, which matters if frames are still being drawn from the stream.
        Pipe pipe(clip_bytes(5, "FRAME\n1"));
        std::int64_t spooled = 0;
        auto clip = open_y4m_stream(
            pipe.stream(), "piped",
            {.one_pass = one_pass, .spooling = [&](std::int64_t b) { spooled = b; }});
        std::vector<PIXEL_YC> f(8);
        int frames = 0;
        // In one pass the frames are taken strictly in order until read_numbered returns false,
        // and the loop does the counting. When spooled, any order works and the count is known.
        if (one_pass) {
            while (clip->read_numbered(frames, f.data(), 4)) EXPECT_EQ(f[7].y, luma_of(frames++));
            EXPECT_EQ(spooled, 0);
        } else {
            for (int n : {4, 0, 3}) EXPECT_EQ(read(*clip, n)[1].y, luma_of(n));
            frames = clip->frame_count();
            // The spool holds samples without FRAME markers: five frames of 12 bytes plus the
            // single byte of the cut one, 61 in all.
            EXPECT_EQ(spooled, 5 * 12 + 1);
        }
        EXPECT_EQ(frames, 5);
        EXPECT_NE(clip->warning().find("frame 5 is truncated: 1 of 12 bytes"), std::string::npos)
            << clip->warning();
    }
}

}  // namespace
