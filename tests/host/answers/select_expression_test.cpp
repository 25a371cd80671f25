// The select expression through ffmpeg itself: on a small clip, ffmpeg's
// select filter keeps exactly the frames of the ranges, also for sums far
// past the 100 terms its parser takes in one flat chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/answers/analysis.h"
#include "tests/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The frames of a clip of `frames` frames that ffmpeg selects with expr, read
// from showinfo's lines (one frame a second, so each pts is its frame number);
// fails the test when ffmpeg does.
std::vector<int> selected_by_ffmpeg(const std::string &expr, int frames) {
    // A directory of this run's own: other runs of the suite may be going at once.
    const TempDir temp;
    const fs::path dir = temp.path();
    // A file, as the expression may be longer than one argument can be.
    std::ofstream(dir / "graph.txt") << "select=" << expr << ",showinfo";
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel info -f lavfi -i testsrc2=size=16x16:rate=1:duration=" +
                                std::to_string(frames) + " -filter_script:v '" + (dir / "graph.txt").string() +
                                "' -fps_mode passthrough -f null - 2>'" + (dir / "log.txt").string() + "'";
    const int status = std::system(command.c_str());
    std::ifstream log(dir / "log.txt");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(status, 0) << text.str().substr(0, 2000);
    std::vector<int> selected;
    std::string line;
    while (std::getline(text, line)) {
        const size_t at = line.find(" pts:");
        if (line.find("Parsed_showinfo") == std::string::npos || at == std::string::npos) continue;
        selected.push_back(std::stoi(line.substr(at + 5)));
    }
    return selected;
}

std::vector<int> frames_in(const std::vector<FrameRange> &ranges, int frames) {
    std::vector<int> out;
    for (const FrameRange &r : ranges)
        for (int n = r.first; n <= r.last && n < frames; ++n) out.push_back(n);
    return out;
}

}  // namespace

TEST(SelectExpression, FfmpegSelectsExactlyTheRanges) {
    struct Case {
        const char *what;
        std::vector<FrameRange> ranges;
        int frames;
    };
    std::vector<Case> cases = {
        {"none", {}, 10},
        {"one frame and one run", {{2, 2}, {5, 8}}, 12},
        {"three terms, halves of one and two", {{0, 0}, {3, 4}, {9, 9}}, 12},
        {"seven terms", {{1, 1}, {3, 3}, {5, 6}, {8, 8}, {10, 12}, {14, 14}, {16, 16}}, 20},
    };
    Case singles{"150 single frames, past a flat chain's 100 terms", {}, 320};
    for (int k = 0; k < 150; ++k) singles.ranges.push_back({2 * k, 2 * k});
    cases.push_back(singles);
    // 20,000 runs of two frames: ffmpeg parses them all and shows the first 100 of them.
    Case runs{"20,000 runs", {}, 300};
    for (int k = 0; k < 20000; ++k) runs.ranges.push_back({3 * k, 3 * k + 1});
    cases.push_back(runs);
    for (const Case &c : cases)
        EXPECT_EQ(selected_by_ffmpeg(select_expression(c.ranges), c.frames), frames_in(c.ranges, c.frames)) << c.what;
}
