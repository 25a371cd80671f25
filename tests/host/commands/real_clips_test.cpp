// Clips made by ffmpeg (tests/host/make_clips.sh): the same 50 pictures
// progressive and in 3:2 pulldown by its telecine filter, read from files and
// run through the programs as a user would.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "host/commands/commands.h"
#include "tests/common/program.h"

namespace {

std::string clip(const std::string &name) { return std::string(VELTHANE_TEST_CLIPS) + "/" + name + ".y4m"; }

// At the default gain 0 these clips' progressive frames measure at most 3 and
// the frames woven from two pictures, and the frames after them, 15 or more.
constexpr int THRESHOLD = 8;

// Each frame's value as `measure` prints it; -1 where the plug-in reported failure.
std::vector<int> measured(const std::string &name) {
    const ProgramRun run = run_program("measure " + quoted(clip(name)));
    EXPECT_EQ(run.exit_code, DWORD(EXIT_DONE)) << run.err;
    static const std::regex line("frame ([0-9]+): (?:Quillmere \xE7\xB8\x9E:([0-9]+)|the plug-in reported failure|no value \\(it has no previous frame to compare with\\))");
    std::vector<int> values;
    for (auto m = std::sregex_iterator(run.out.begin(), run.out.end(), line); m != std::sregex_iterator(); ++m) {
        EXPECT_EQ(std::stoi((*m)[1]), int(values.size()));
        values.push_back((*m)[2].matched ? std::stoi((*m)[2]) : -1);
    }
    return values;
}

std::vector<int> scan_stops(const std::string &name) {
    const ProgramRun run = run_program("scan --threshold " + std::to_string(THRESHOLD) + " " + quoted(clip(name)));
    EXPECT_EQ(run.exit_code, DWORD(EXIT_DONE)) << run.err;
    return stops_of(run.out);
}

// ffmpeg's telecine (top field first, pattern 23) starts a group of five at
// frame 0: frames 5g .. 5g+4 are AA BB BC CD DD of pictures 4g .. 4g+3, the
// first letter the even rows (top field), the second the odd rows. The clip
// ends on pictures 48 and 49 as AA BB.
TEST(FfmpegTelecine, GroupsStartAtFrameZero) {
    auto pulldown = open_y4m(clip("telecine"));
    auto pictures = open_y4m(clip("progressive"));
    ASSERT_EQ(pulldown->frame_count(), 62);
    ASSERT_EQ(pictures->frame_count(), 50);
    const int w = pulldown->width(), h = pulldown->height();
    std::vector<PIXEL_YC> frame(size_t(w) * h), picture(size_t(w) * h);
    // Whether rows of one parity hold the same luma in both.
    auto same_field = [&](int parity) {
        for (int row = parity; row < h; row += 2)
            for (int x = 0; x < w; ++x)
                if (frame[size_t(row) * w + x].y != picture[size_t(row) * w + x].y) return false;
        return true;
    };
    const int top[5] = {0, 1, 1, 2, 3}, bottom[5] = {0, 1, 2, 3, 3};
    for (int n = 0; n < pulldown->frame_count(); ++n) {
        SCOPED_TRACE(n);
        pulldown->read_frame(n, frame.data(), w);
        const int g = n / 5, k = n % 5;
        pictures->read_frame(4 * g + top[k], picture.data(), w);
        EXPECT_TRUE(same_field(0));
        pictures->read_frame(4 * g + bottom[k], picture.data(), w);
        EXPECT_TRUE(same_field(1));
    }
}

// The value rises on BC, CD and DD, each measured against its predecessor, and
// the scans stop there and nowhere else but at the last frame, BB, which ends
// the clip rather than showing stripes.
TEST(FfmpegTelecine, ScansStopAtBcCdAndDd) {
    const std::vector<int> values = measured("telecine");
    ASSERT_EQ(values.size(), 62u);
    std::vector<int> expected;
    for (int n = 1; n < 62; ++n) {
        SCOPED_TRACE(n);
        const bool woven = n % 5 >= 2;
        EXPECT_EQ(values[n] > THRESHOLD, woven) << values[n];
        if (woven || n == 61) expected.push_back(n);
    }
    EXPECT_EQ(scan_stops("telecine"), expected);
}

// The same pictures progressive: no value reaches the threshold, so the first
// scan runs to the last frame, the only stop.
TEST(FfmpegProgressive, ScanRunsToTheEnd) {
    const std::vector<int> values = measured("progressive");
    ASSERT_EQ(values.size(), 50u);
    for (int n = 1; n < 50; ++n) EXPECT_LE(values[n], THRESHOLD) << "frame " << n;
    EXPECT_EQ(scan_stops("progressive"), std::vector<int>{49});
}

// Other sample formats of the pulldown clip: 10-bit 4:2:0 measures exactly like
// 8-bit 4:2:0 (ffmpeg widens the samples by shifting). The formats with a
// chroma row for every row measure within a few units of 4:2:2; ffmpeg makes
// their chroma from the woven frames as if they were progressive, mixing both
// fields' colour into every row, so their uneven pairs score lower than the
// 4:2:0 clip's, whose chroma rows each keep to one field. All of them have the
// same frames above the threshold.
TEST(FfmpegFormats, MeasureLikeTheirKind) {
    const std::vector<int> base = measured("telecine"), full = measured("telecine-yuv422p");
    ASSERT_EQ(base.size(), 62u);
    ASSERT_EQ(full.size(), base.size());
    struct Case {
        const char *format;
        const std::vector<int> &like;
        int tolerance;
    };
    const Case cases[] = {
        {"yuv420p10le", base, 0}, {"yuv444p", full, 3}, {"yuv422p10le", full, 3}, {"yuv444p12le", full, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const std::vector<int> values = measured(std::string("telecine-") + c.format);
        ASSERT_EQ(values.size(), base.size());
        EXPECT_EQ(values[0], -1);
        for (size_t n = 1; n < values.size(); ++n) {
            EXPECT_NEAR(values[n], c.like[n], c.tolerance) << "frame " << n;
            EXPECT_EQ(values[n] > THRESHOLD, base[n] > THRESHOLD) << "frame " << n;
        }
    }
    for (size_t n = 1; n < full.size(); ++n)
        EXPECT_EQ(full[n] > THRESHOLD, base[n] > THRESHOLD) << "frame " << n;
}

}  // namespace
