// The frame pipeline as a user meets it through velthane-host.exe: the same
// table and stops from a file and from a pipe, with read-ahead on and off;
// frames and pitches the host cannot hold refused with one line; an 8K clip
// through every command.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/commands/commands.h"
#include "tests/common/program.h"

namespace {

std::string test_clip(const std::string &name) {
    return std::string(VELTHANE_TEST_CLIPS) + "/" + name + ".y4m";
}

// Runs velthane-host.exe with args and the file input as its standard input,
// through a pipe (so the program cannot seek it).
ProgramRun run_with_input(const std::string &args, const std::string &input,
                          const std::function<void()> &halfway = {}) {
    return run_program(args, "", input, halfway);
}

// Standard output without its first line, which names the clip.
std::string after_first_line(const std::string &out) {
    const size_t end = out.find('\n');
    return end == std::string::npos ? std::string() : out.substr(end + 1);
}

// The table, and scan's stops and titles, are the same bytes whether the clip
// comes from a file or a pipe, with frames read ahead or each read when asked for.
TEST(Pipeline, SameTableAndStopsFromFileAndPipe) {
    for (const char *name : {"telecine", "telecine-yuv420p10le", "progressive"}) {
        SCOPED_TRACE(name);
        const std::string clip = test_clip(name);
        TempDir dir;
        std::string table, stops;
        int run = 0;
        for (bool pipe : {false, true})
            for (const char *read_ahead : {"", " --read-ahead 0", " --read-ahead 2"}) {
                SCOPED_TRACE(std::string(pipe ? "from a pipe" : "from the file") + read_ahead);
                const std::string csv = dir / ("values-" + std::to_string(run++) + ".csv");
                const std::string source = pipe ? std::string("-") : quoted(clip);
                const std::string report = "report " + source + " --csv " + quoted(csv) + read_ahead;
                const ProgramRun r = pipe ? run_with_input(report, clip) : run_program(report);
                ASSERT_EQ(r.exit_code, DWORD(EXIT_DONE)) << r.err;
                const std::string scan_args = "scan " + source + " --threshold 8" + std::string(read_ahead);
                const ProgramRun s = pipe ? run_with_input(scan_args, clip) : run_program(scan_args);
                ASSERT_EQ(s.exit_code, DWORD(EXIT_DONE)) << s.err;
                if (table.empty()) {
                    table = read_file(csv);
                    stops = after_first_line(s.out);
                    ASSERT_NE(stops.find("stops: "), std::string::npos);
                }
                EXPECT_EQ(read_file(csv), table);
                EXPECT_EQ(after_first_line(s.out), stops);
            }
    }
}

// A YUV4MPEG2 file of frames of w x h 8-bit 4:2:0 samples: luma rows
// alternating between two levels that swap from frame to frame on odd rows,
// so that every frame after the first is combed against its predecessor.
void write_clip(const std::string &path, int w, int h, int frames) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fprintf(f, "YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n", w, h);
    const size_t chroma = size_t((w + 1) / 2) * ((h + 1) / 2);
    std::vector<unsigned char> row(static_cast<size_t>(w)), planes(2 * chroma, 128);
    for (int n = 0; n < frames; ++n) {
        std::fputs("FRAME\n", f);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) row[size_t(x)] = (y % 2 && n % 2) ? 200 : (x / 8 % 2 ? 60 : 90);
            ASSERT_EQ(std::fwrite(row.data(), 1, row.size(), f), row.size());
        }
        ASSERT_EQ(std::fwrite(planes.data(), 1, planes.size(), f), planes.size());
    }
    ASSERT_EQ(std::fclose(f), 0);
}

// Frames or pitches whose image the host cannot hold (2^26 pixels, 384 MiB):
// refused before any work with one line naming the size and the limit, exit
// 2, no fault and no output file; an image just at the limit is measured.
TEST(Pipeline, RefusesImagesItCannotHold) {
    TempDir dir;
    const std::string small = dir / "small.y4m";
    write_clip(small, 64, 3, 2);
    const std::string limit = "the host holds at most 67108864 pixels (402653184 bytes) an image";
    struct Case {
        std::string args;
        std::string line;  // empty: a parse error, its words the command line's own
    };
    const Case cases[] = {
        {"measure --pitch 17895698",
         "sample: an image of 240 rows of pitch 17895698 is 4294967520 pixels (25769805120 bytes); " + limit},
        {"measure --pitch 11184811",
         "sample: an image of 240 rows of pitch 11184811 is 2684354640 pixels (16106127840 bytes); " + limit},
        {"measure --pitch 1431655766 " + quoted(small),
         "an image of 3 rows of pitch 1431655766 is 4294967298 pixels (25769803788 bytes); " + limit},
        {"measure --pitch 2147483647 " + quoted(small),
         "an image of 3 rows of pitch 2147483647 is 6442450941 pixels (38654705646 bytes); " + limit},
        {"scan --pitch 22369622 " + quoted(small),
         "an image of 3 rows of pitch 22369622 is 67108866 pixels (402653196 bytes); " + limit},
        {"report --pitch 2147483647 " + quoted(small) + " --csv " + quoted(dir / "refused.csv"),
         "an image of 3 rows of pitch 2147483647 is 6442450941 pixels (38654705646 bytes); " + limit},
        {"measure --pitch abc", ""},
        {"measure --pitch 4294967296", ""},
        {"measure --pitch -1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const ProgramRun run = run_program(c.args);
        EXPECT_EQ(run.exit_code, DWORD(EXIT_BAD_INPUT)) << run.err;
        EXPECT_EQ(run.out, "");
        if (c.line.empty()) continue;
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("velthane-host: ", 0), 0u) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "refused.csv"));

    const ProgramRun at_limit = run_program("measure --pitch 22369621 " + quoted(small));
    EXPECT_EQ(at_limit.exit_code, DWORD(EXIT_DONE)) << at_limit.err;
    EXPECT_NE(at_limit.out.find("frame 1: Quillmere \xE7\xB8\x9E:"), std::string::npos) << at_limit.out;

    // A scan of such images holds the frame in hand, the two it measures and
    // two read ahead: 2 GB, more than a 32-bit program has unless it is
    // large-address-aware.
    const std::string six = dir / "six.y4m";
    write_clip(six, 64, 3, 6);
    const ProgramRun scan = run_program("scan --threshold 256 --read-ahead 2 --pitch 22369621 " + quoted(six));
    EXPECT_EQ(scan.exit_code, DWORD(EXIT_DONE)) << scan.err;
    EXPECT_NE(scan.out.find("stops: 5 (end)\n"), std::string::npos) << scan.out;
}

// An ordinary 8K clip (7680 x 4320, 4:2:0) goes through every command.
TEST(Pipeline, EightKThroughEveryCommand) {
    TempDir dir;
    const std::string clip = dir / "8k.y4m";
    write_clip(clip, 7680, 4320, 4);
    static const std::regex value("frame ([0-9]+): Quillmere \xE7\xB8\x9E:([0-9]+)");

    const ProgramRun measure = run_program("measure " + quoted(clip));
    ASSERT_EQ(measure.exit_code, DWORD(EXIT_DONE)) << measure.err;
    std::vector<int> values;
    for (auto m = std::sregex_iterator(measure.out.begin(), measure.out.end(), value); m != std::sregex_iterator(); ++m)
        values.push_back(std::stoi((*m)[2]));
    ASSERT_EQ(values.size(), 3u) << measure.out;
    for (int v : values) EXPECT_GT(v, 0);

    const ProgramRun scan = run_program("scan --threshold 0 " + quoted(clip));
    ASSERT_EQ(scan.exit_code, DWORD(EXIT_DONE)) << scan.err;
    EXPECT_NE(scan.out.find("stops: 1 2 3\n"), std::string::npos) << scan.out;

    const std::string csv = dir / "8k.csv";
    const ProgramRun report = run_program("report " + quoted(clip) + " --csv " + quoted(csv));
    ASSERT_EQ(report.exit_code, DWORD(EXIT_DONE)) << report.err;
    EXPECT_EQ(read_file(csv), "frame,value\n0,\n1," + std::to_string(values[0]) + "\n2," +
                                  std::to_string(values[1]) + "\n3," + std::to_string(values[2]) + "\n");
}

// The largest images the host holds, 8192 x 8192 (2^26 pixels, 384 MiB each):
// report measures every frame and then the verdict's crafted pairs in a
// second session, with the read-ahead left to choose and with the most one
// may ask for, which the pool caps to what fits.
TEST(Pipeline, ReportAtTheLargestImages) {
    TempDir dir;
    const std::string clip = dir / "largest.y4m";
    write_clip(clip, 8192, 8192, 6);
    for (const char *read_ahead : {"", " --read-ahead 64"}) {
        SCOPED_TRACE(read_ahead);
        const std::string csv = dir / "t.csv", json = dir / "t.json";
        const ProgramRun report =
            run_program("report " + quoted(clip) + read_ahead + " --csv " + quoted(csv) + " --json " + quoted(json));
        ASSERT_EQ(report.exit_code, DWORD(EXIT_DONE)) << report.err;
        const std::string table = read_file(csv);
        EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 7) << table;
        // The crafted pairs were measured: the verdict had room for them.
        const std::string text = read_file(json);
        EXPECT_NE(text.find("\"references\":[{\"frame\":"), std::string::npos) << text.substr(text.find("\"references\""));
    }
}

// A plug-in that writes to an image fails the run with one line, whatever the command.
TEST(Pipeline, APluginWritingToAnImageFailsTheRun) {
    char path[MAX_PATH];
    std::string dir(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    dir = dir.substr(0, dir.find_last_of("\\/") + 1);
    const std::string writer = quoted(dir + "writer.auf");
    for (const std::string command : {"measure", "report"}) {
        SCOPED_TRACE(command);
        const ProgramRun run = run_program(command + " --module " + writer);
        EXPECT_NE(run.exit_code, DWORD(EXIT_DONE));
        EXPECT_LT(run.exit_code, 3u);  // a failure the host reports, not a crash
        EXPECT_NE(run.err.find("velthane-host: frame 0: the plug-in wrote to the image of frame 0, which it may only read\n"),
                  std::string::npos)
            << run.err;
    }
}

}  // namespace

// The names in a folder, none if it cannot be read.
std::set<std::string> names_in(const std::filesystem::path &dir) {
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        names.insert(it->path().filename().string());
    return names;
}

// The Unix path Wine gives a folder, as $TMPDIR holds it.
std::string unix_path(const std::string &dos) {
    using UnixName = char *(CDECL *)(const wchar_t *);
    const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name) return {};
    char *name = unix_name(utf8_to_wide(dos).c_str());
    if (!name) return {};
    std::string path = name;
    HeapFree(GetProcessHeap(), 0, name);
    return path;
}

// Sets an environment variable of this process, and so of the programs it
// starts, for as long as it lives; then puts back what was there.
class EnvironmentSetting {
public:
    EnvironmentSetting(const wchar_t *name, const std::string &value) : name_(name) {
        wchar_t old[4096];
        const DWORD n = GetEnvironmentVariableW(name, old, 4096);
        had_ = n > 0 && n < 4096;
        if (had_) old_ = old;
        SetEnvironmentVariableW(name, utf8_to_wide(value).c_str());
    }
    ~EnvironmentSetting() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }
    EnvironmentSetting(const EnvironmentSetting &) = delete;
    EnvironmentSetting &operator=(const EnvironmentSetting &) = delete;

private:
    const wchar_t *name_;
    bool had_ = false;
    std::wstring old_;
};

// A pipe of many frames measured as it arrives (report, measure, check) makes
// no temporary file, in $TMPDIR or in the Windows temporary folder (TMP and
// TEMP, the prefix's own by default), while it runs; scan needs the clip's
// length first and copies the stream into $TMPDIR, as a file of no name that
// no one else can open (files_test.sh finds it through the host's
// descriptors). Both folders are the test's own, so other tests cannot show up.
TEST(Pipeline, APipeMeasuredInOnePassMakesNoTemporaryFile) {
    TempDir dir, spool_dir, windows_temp;
    const std::string clip = dir / "many.y4m";
    write_clip(clip, 320, 240, 600);  // 69 MB, a thousand times the pipe's buffer
    const std::string tmpdir = unix_path(spool_dir.path());
    ASSERT_FALSE(tmpdir.empty());
    const EnvironmentSetting unix_temp(L"TMPDIR", tmpdir), tmp(L"TMP", windows_temp.path()),
        temp(L"TEMP", windows_temp.path());
    const std::string commands[] = {"report - --csv " + quoted(dir / "values.csv"), "measure -",
                                    "check - --threshold 256", "scan - --threshold 256"};
    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        std::set<std::string> in_tmpdir, in_windows_temp;
        bool looked = false;
        const ProgramRun r = run_with_input(command, clip, [&] {
            in_tmpdir = names_in(spool_dir.path());
            in_windows_temp = names_in(windows_temp.path());
            looked = true;
        });
        EXPECT_LE(r.exit_code, DWORD(EXIT_PLUGIN_FAILED)) << r.err;
        ASSERT_TRUE(looked);
        EXPECT_TRUE(in_windows_temp.empty()) << *in_windows_temp.begin();
        EXPECT_TRUE(in_tmpdir.empty()) << *in_tmpdir.begin();
    }
}
