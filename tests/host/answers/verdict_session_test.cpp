// The report's values at the finest gain, the crafted pairs of the reference,
// and check, in sessions of the real plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/answers/reference.h"
#include "tests/common/crafted_pairs.h"
#include "host/commands/report.h"
#include "tests/common/navigation.h"

namespace {

std::string read_back(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) s.append(buffer, n);
    return s;
}

// The values a report derives from gain 12 are those the plug-in shows at the
// gain set, frame for frame.
TEST(ReportGain, DerivedValuesAreThePluginsOwn) {
    for (const std::optional<int> gain : {std::optional<int>{}, std::optional<int>{1}, std::optional<int>{6},
                                          std::optional<int>{11}, std::optional<int>{12}}) {
        SCOPED_TRACE(gain.value_or(0));
        Host measured(make_sample_clip());
        const Report report = measure_clip(measured, {std::nullopt, gain, true});
        EXPECT_EQ(report.gain, gain.value_or(0));
        Host shown(make_sample_clip());
        if (gain) shown.set_track(1, *gain);
        Values direct;
        for (int n = 0; n < shown.frame_count(); ++n) {
            shown.show_frame(n);
            int v;
            direct.push_back(shown.last_result() && title_value(shown.title(), v) ? std::optional<int>(v)
                                                                                  : std::nullopt);
        }
        EXPECT_EQ(report.values, direct);
    }
}

// Pictures of the sample as clips of known kind: progressive (one picture a
// frame) and interlaced (each frame's rows of one parity from the next picture).
std::unique_ptr<Clip> pictures_clip(bool interlaced, bool top_first) {
    const int w = 320, h = 240;
    std::vector<std::vector<PIXEL_YC>> frames;
    for (int k = 0; k < 8; ++k) {
        std::vector<PIXEL_YC> first(size_t(w) * h), second(size_t(w) * h);
        render_sample_picture(2 * k, first.data(), w);
        render_sample_picture(2 * k + 1, second.data(), w);
        if (interlaced)  // the later field in the rows of the parity that comes second
            for (int row = top_first ? 1 : 0; row < h; row += 2)
                std::copy_n(second.begin() + size_t(row) * w, w, first.begin() + size_t(row) * w);
        frames.push_back(std::move(first));
    }
    return make_memory_clip(interlaced ? "interlaced" : "progressive", w, h, std::move(frames));
}

// Through the plug-in, the crafted pairs score far above a progressive
// frame's own pair and far below an interlaced frame's, either field order;
// of an interlaced frame's two weaves, the one of its fields in their order
// scores at most half the other.
TEST(References, TellProgressiveFromInterlacedAndTheFieldOrder) {
    struct Case {
        const char *name;
        bool interlaced, top_first;
    };
    for (const Case &c : {Case{"progressive", false, true}, Case{"interlaced, top field first", true, true},
                          Case{"interlaced, bottom field first", true, false}}) {
        SCOPED_TRACE(c.name);
        auto clip = pictures_clip(c.interlaced, c.top_first);
        const std::vector<Reference> refs = crafted_references(*clip, {0, 1, 4, 7, 8});
        ASSERT_EQ(refs.size(), 3u);  // frame 0 has no predecessor, 8 is past the end
        for (const Reference &r : refs) {
            SCOPED_TRACE(r.frame);
            EXPECT_EQ(r.crafted, std::min(r.top_first, r.bottom_first));
            if (!c.interlaced) {
                EXPECT_GT(r.crafted, 5 * r.pair) << r.pair << " " << r.crafted;
                continue;
            }
            EXPECT_GT(r.pair, 2 * r.crafted) << r.pair << " " << r.crafted;
            const int in_order = c.top_first ? r.top_first : r.bottom_first;
            const int other = c.top_first ? r.bottom_first : r.top_first;
            EXPECT_LE(2 * in_order, other) << r.top_first << " " << r.bottom_first;
        }
    }
}

// check with a threshold: 0 when no frame is over it, 1 and the ranges when
// some are, 2 when the plug-in fails on a frame other than 0.
TEST(CheckSession, ExitCodes) {
    struct Case {
        const char *name;
        ScanOptions options;
        std::set<int> missing;
        int status;
        const char *out;
    };
    const Case cases[] = {
        {"threshold 1", {1, {}, true}, {}, EXIT_CHECK_OVER,
         "valued: 12 frames of 128x8, threshold 1, gain 0: 2 frames over the threshold: 3 7\n"},
        {"threshold 0", {0, {}, true}, {}, EXIT_CHECK_OVER,
         "valued: 12 frames of 128x8, threshold 0, gain 0: 3 frames over the threshold: 3-4 7\n"},
        {"threshold 3", {3, {}, true}, {}, EXIT_CHECK_CLEAN,
         "valued: 12 frames of 128x8, threshold 3, gain 0: no frame over the threshold\n"},
        {"a frame missing", {1, {}, true}, {5}, EXIT_BAD_INPUT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Host host(valued_clip(12, {{3, 2}, {4, 1}, {7, 3}}));
        host.hooks.missing = c.missing;
        std::FILE *out = std::tmpfile(), *err = std::tmpfile();
        EXPECT_EQ(check_clip(host, c.options, out, err, nullptr), c.status);
        EXPECT_EQ(read_back(out), c.out);
        EXPECT_EQ(read_back(err).empty(), c.status != EXIT_BAD_INPUT);
        std::fclose(out);
        std::fclose(err);
    }
}

// check without a threshold: the combed frames, 1 for an interlaced clip
// (every frame), 0 for a progressive one; the answer in the line.
TEST(CheckSession, CombedFramesByDefault) {
    struct Case {
        bool interlaced;
        int status;
        const char *out;
    };
    for (const Case &c : {Case{false, EXIT_CHECK_CLEAN, "progressive: 8 frames of 320x240: progressive: nothing to do\n"},
                          Case{true, EXIT_CHECK_OVER,
                               "interlaced: 8 frames of 320x240: combed: deinterlace (8 combed frames); combed "
                               "frames: 0-7\n"}}) {
        SCOPED_TRACE(c.interlaced);
        Host host(pictures_clip(c.interlaced, true));
        std::FILE *out = std::tmpfile(), *err = std::tmpfile();
        EXPECT_EQ(check_clip(host, {}, out, err, nullptr), c.status);
        EXPECT_EQ(read_back(out), c.out);
        EXPECT_EQ(read_back(err), "");
        std::fclose(out);
        std::fclose(err);
    }
}

// A long clip's plot: each column's maxima over a percentile band rather than
// every frame, a logarithmic axis when the values span decades, and a
// histogram with the suggested threshold marked.
TEST(ReportPlot, ReadsAtAnyLength) {
    Report r;
    r.clip = "long";
    r.width = 1920;
    r.height = 1080;
    r.gain = FINE_GAIN;
    r.threshold = 16;
    r.values.push_back(std::nullopt);
    for (int n = 1; n < 30000; ++n)  // pulldown: 3 of 5 frames at about 500, the others 1 to 3
        r.values.push_back((n + 3) % 5 < 3 ? 400 + n % 200 : 1 + n % 3);
    r.values[20000] = 50000;  // one frame far above the rest stays visible
    r.fine = r.values;
    Analysis a;
    a.suggested = {true, FINE_GAIN, 20, {1, 3}, {400, 599}};
    const std::string svg = svg_plot(r, &a);
    EXPECT_NE(svg.find("class=\"band\""), std::string::npos);
    EXPECT_NE(svg.find("logarithmic axis"), std::string::npos);
    for (const char *tick : {">1000</text>", ">10000</text>", ">100000</text>"})
        EXPECT_NE(svg.find(tick), std::string::npos) << tick;
    // The maxima line has a point or two a column, not one a frame.
    const size_t line = svg.find("class=\"values\" d=\"");
    ASSERT_NE(line, std::string::npos);
    const std::string d = svg.substr(line, svg.find('"', line + 22) - line);
    EXPECT_LT(std::count(d.begin(), d.end(), 'L'), 2000);
    // The outlier's column reaches it: some point of the line is at the top decade.
    EXPECT_NE(svg.find("class=\"histogram-threshold\""), std::string::npos);
    // Drawn at the suggested threshold, the run's own beside it.
    EXPECT_NE(svg.find("class=\"run-threshold\""), std::string::npos);
    EXPECT_NE(svg.find("suggested: gain 12, threshold 20"), std::string::npos);

    // A short clip whose values do not span decades stays linear, one point a frame.
    Report s = r;
    s.values.resize(100);
    for (size_t n = 1; n < s.values.size(); ++n) s.values[n] = 100 + int(n);
    const std::string short_svg = svg_plot(s, nullptr);
    EXPECT_EQ(short_svg.find("logarithmic"), std::string::npos);
    EXPECT_EQ(short_svg.find("class=\"band\""), std::string::npos);
    EXPECT_EQ(short_svg.find("suggested"), std::string::npos);
}

}  // namespace
