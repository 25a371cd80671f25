// `velthane-host scan`: the session it runs (scan_to_end, with its output
// captured) and the program itself, run as a user would.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "host/commands/commands.h"
#include "tests/common/navigation.h"
#include "tests/common/program.h"

namespace {

// A stdio stream whose bytes can be read back.
class Captured {
public:
    Captured() : file_(std::tmpfile()) {}
    ~Captured() {
        if (file_) std::fclose(file_);
    }
    std::FILE *file() const { return file_; }
    std::string text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string s;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) s.append(buffer, n);
        return s;
    }

private:
    std::FILE *file_;
};

// Values 2 at 3, 1 at 4, 3 at 7; the clip ends at 11, a stop that is only its end.
std::unique_ptr<Host> session(HostOptions options = {}) {
    return std::make_unique<Host>(valued_clip(12, {{3, 2}, {4, 1}, {7, 3}}), options);
}

// The same with the session's record of calls kept, as in tests, and not, as
// the commands run it: then the lists stay empty however long the clip.
TEST(ScanCommand, PrintsEachStopThenTheList) {
    for (const bool record : {true, false}) {
        SCOPED_TRACE(record ? "record kept" : "no record");
        HostOptions options;
        options.record = record;
        auto host = session(options);
        Captured out;
        EXPECT_EQ(scan_to_end(*host, {}, out.file(), nullptr), EXIT_DONE);
        EXPECT_EQ(out.text(),
                  "valued: 12 frames of 128x8\n"
                  "frame 3: Quillmere \xE7\xB8\x9E:2\n"
                  "frame 7: Quillmere \xE7\xB8\x9E:3\n"
                  "frame 11: Quillmere \xE7\xB8\x9E:0\n"
                  "stops: 3 7 11 (end)\n");
        const HostRecord &r = host->record();
        EXPECT_EQ(r.reentered, 0);
        EXPECT_GT(r.renders, 3);
        EXPECT_EQ(r.titles.empty(), !record);
        EXPECT_EQ(r.fetches.empty(), !record);
        EXPECT_EQ(r.render_calls.empty(), !record);
        EXPECT_EQ(r.window_calls.empty(), !record);
    }
}

// Each option sets its control as a user would, and the scans follow it.
TEST(ScanCommand, OptionsSetTheControls) {
    struct Case {
        const char *name;
        ScanOptions options;
        int threshold, gain, check;
        const char *stops;
    };
    const Case cases[] = {
        {"defaults", {}, 1, 0, 1, "stops: 3 7 11 (end)\n"},
        {"--threshold 0", {0, {}, true}, 0, 0, 1, "stops: 3 4 7 11 (end)\n"},
        {"--threshold 2", {2, {}, true}, 2, 0, 1, "stops: 7 11 (end)\n"},
        {"--gain 0, where the slider starts", {{}, 0, true}, 1, 0, 1, "stops: 3 7 11 (end)\n"},
        {"--gain 12", {{}, 12, true}, 1, 12, 1, "stops: 3 4 7 11 (end)\n"},
        {"--no-send-events", {{}, {}, false}, 1, 0, 0, "stops: 3 7 11 (end)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto host = session();
        Captured out;
        EXPECT_EQ(scan_to_end(*host, c.options, out.file(), nullptr), EXIT_DONE);
        EXPECT_EQ(host->filter().track[0], c.threshold);
        EXPECT_EQ(host->filter().track[1], c.gain);
        EXPECT_EQ(host->filter().check[0], c.check);
        EXPECT_EQ(SendDlgItemMessageA(host->settings_window(), ID_CHECK_FIRST, BM_GETCHECK, 0, 0),
                  c.check ? BST_CHECKED : BST_UNCHECKED);
        const std::string text = out.text();
        EXPECT_EQ(text.substr(text.rfind("stops:")), c.stops);
    }
}

// The titles shown while a scan runs overwrite one another on one line, which
// is blank again before the stop is printed.
TEST(ScanCommand, ProgressOnOneLine) {
    Host host(valued_clip(40, {}));
    Captured out, progress;
    EXPECT_EQ(scan_to_end(host, {}, out.file(), progress.file()), EXIT_DONE);
    const std::string line = progress.text();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    std::vector<std::string> shown;  // each text the line showed, trailing blanks dropped
    for (size_t at = 0; at < line.size();) {
        EXPECT_EQ(line[at], '\r');
        size_t end = line.find('\r', at + 1);
        if (end == std::string::npos) end = line.size();
        std::string text = line.substr(at + 1, end - at - 1);
        text.erase(text.find_last_not_of(' ') + 1);
        shown.push_back(text);
        at = end;
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Quillmere 16/40 \xE7\xB8\x9E:0", "Quillmere 32/40 \xE7\xB8\x9E:0",
                                               "Quillmere \xE7\xB8\x9E:0", "Quillmere \xE7\xB8\x9E:0", "", ""}));
    EXPECT_EQ(out.text(), "valued: 40 frames of 128x8\nframe 39: Quillmere \xE7\xB8\x9E:0\nstops: 39 (end)\n");
}

TEST(ScanCommand, PluginFailureEndsWithExitCode1) {
    auto host = session();
    host->hooks.missing = {5};
    Captured out;
    EXPECT_EQ(scan_to_end(*host, {}, out.file(), nullptr), EXIT_PLUGIN_FAILED);
    EXPECT_EQ(out.text(),
              "valued: 12 frames of 128x8\n"
              "frame 3: Quillmere \xE7\xB8\x9E:2\n"
              "scan from frame 3: the plug-in reported failure\n"
              "stops: 3\n");
}

// ---- the program ---------------------------------------------------------------

// On the sample clip (3:2 pulldown AA BB BC CD DD) each scan stops at the next
// frame woven from two pictures (BC, CD) or at DD, which follows one; standard
// error, not a terminal, gets no progress.
TEST(ScanProgram, StopsAtTheSamplesCombedFrames) {
    ProgramRun run = run_program("scan");
    EXPECT_EQ(run.exit_code, DWORD(EXIT_DONE));
    EXPECT_EQ(run.err, "");
    std::string expected = "sample: 60 frames of 320x240\n";
    std::string stops;
    for (int n = 1; n < 60; ++n)
        if (n % 5 >= 2) stops += (stops.empty() ? "" : " ") + std::to_string(n);
    ASSERT_EQ(run.out.substr(0, expected.size()), expected);
    EXPECT_EQ(run.out.substr(run.out.rfind("stops:")), "stops: " + stops + "\n");
    // Every stop's line shows a value above the default threshold.
    const std::string marker = "\xE7\xB8\x9E:";  // 縞: in UTF-8
    size_t lines = 0;
    for (size_t at = run.out.find(marker); at != std::string::npos; at = run.out.find(marker, at + 1)) {
        EXPECT_GE(std::atoi(run.out.c_str() + at + marker.size()), 2);
        ++lines;
    }
    EXPECT_EQ(lines, 36u);
}

// Bad usage of the scan command: with the report's, in report_test.cpp
// (CommandLine.BadUsageInputOrOutputExitsWith2).

}  // namespace
