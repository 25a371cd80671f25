// The report's plot drawn at the sliders the verdict suggests, with its sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/answers/plot.h"

namespace {

// The lines of the document (one element a line) whose class is cls.
std::vector<std::string> elements(const std::string &svg, const std::string &cls) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < svg.size()) {
        const size_t end = std::min(svg.find('\n', at), svg.size());
        const std::string line = svg.substr(at, end - at);
        if (line.find("class=\"" + cls + "\"") != std::string::npos) found.push_back(line);
        at = end + 1;
    }
    return found;
}

double number_of(const std::string &element, const std::string &name) {
    std::smatch m;
    const std::regex pattern(" " + name + "=\"(-?[0-9.]+)\"");
    if (!std::regex_search(element, m, pattern)) {
        ADD_FAILURE() << "no " << name << " in " << element;
        return 0;
    }
    return std::stod(m[1]);
}

// The frame a stop's title names: "frame 12: 35".
int frame_of(const std::string &element) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(element, m, std::regex("<title>frame ([0-9]+):")));
    return m.empty() ? -1 : std::stoi(m[1]);
}

// 30 frames at gain 12: progressive 1-9 (barely moving), 3:2 pulldown 10-24
// whose frames with n mod 5 in 2..4 pair unevenly, combed 25-29.
Report fixture(int gain, int threshold) {
    Report r;
    r.clip = "three kinds";
    r.width = 320;
    r.height = 240;
    r.gain = gain;
    r.threshold = threshold;
    r.fine.push_back(std::nullopt);
    for (int n = 1; n < 30; ++n) r.fine.push_back(n < 10 ? 40 : n < 25 ? (n % 5 >= 2 ? 12000 : 60) : 20000);
    r.values = values_at_gain(r.fine, gain);
    return r;
}

Analysis analysis_of(bool suggestion) {
    Analysis a;
    a.suggested.found = suggestion;
    a.suggested.gain = 2;  // gain 2: 40 and 60 give 0, 12000 gives 11, 20000 gives 19
    a.suggested.threshold = 5;
    a.verdict.kind = VerdictKind::mixed;
    a.verdict.sections = {{0, 9, Kind::progressive, Cadence::none, -1},
                          {10, 24, Kind::pulldown, Cadence::three_two, 2},
                          {25, 29, Kind::combed, Cadence::none, -1}};
    return a;
}

std::vector<int> over(const Report &r, int gain, int threshold) {
    std::vector<int> frames;
    const Values v = values_at_gain(r.fine, gain);
    for (size_t n = 1; n < v.size(); ++n)
        if (n + 1 == v.size() || (v[n] && *v[n] > threshold)) frames.push_back(int(n));
    return frames;
}

// The stops marked are the scan's at the sliders the plot says it shows; the
// threshold line lies between the stops and the frames under it, and the
// run's own threshold, where it differs, is drawn on the same scale.
TEST(ReportPlot, DrawnAtTheSuggestedSliders) {
    struct Case {
        const char *name;
        int gain, threshold;  // the run's
        bool analysis, suggestion;
        int shown_gain, shown_threshold;
        const char *says;        // in the summary
        const char *run_label;   // the run's threshold in the legend, or null for none
    };
    const Case cases[] = {
        {"another gain and threshold", 0, 1, true, true, 2, 5,
         "at the suggested sliders, gain 2, threshold 5 (this run: gain 0, threshold 1)",
         "this run's threshold 1 at gain 0<"},
        {"the same gain, a lower threshold", 2, 1, true, true, 2, 5,
         "at the suggested sliders, gain 2, threshold 5 (this run: gain 2, threshold 1)", "this run's threshold 1<"},
        {"the run at the suggestion", 2, 5, true, true, 2, 5, "at the suggested sliders, gain 2, threshold 5:", nullptr},
        {"no suggestion", 0, 1, true, false, 0, 1, "30 frames, gain 0, threshold 1:", nullptr},
        {"no analysis", 0, 1, false, false, 0, 1, "30 frames, gain 0, threshold 1:", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Report r = fixture(c.gain, c.threshold);
        const Analysis a = analysis_of(c.suggestion);
        const std::string svg = svg_plot(r, c.analysis ? &a : nullptr);
        EXPECT_NE(svg.find(c.says), std::string::npos) << svg.substr(0, 800);

        std::vector<int> stops;
        const std::vector<std::string> marks = elements(svg, "stop"), ends = elements(svg, "end");
        for (const std::string &e : marks) stops.push_back(frame_of(e));
        for (const std::string &e : ends) stops.push_back(frame_of(e));
        std::sort(stops.begin(), stops.end());
        EXPECT_EQ(stops, over(r, c.shown_gain, c.shown_threshold));

        const std::vector<std::string> line = elements(svg, "threshold");
        ASSERT_EQ(line.size(), 1u);
        const double y = number_of(line[0], "y1");
        for (const std::string &e : marks) EXPECT_LT(number_of(e, "cy"), y) << e;  // above the line (y grows down)

        const std::vector<std::string> run = elements(svg, "run-threshold");
        EXPECT_EQ(run.size(), c.run_label ? 1u : 0u);
        EXPECT_EQ(elements(svg, "histogram-run-threshold").size(), run.size());
        if (c.run_label) {
            EXPECT_NE(svg.find(c.run_label), std::string::npos) << c.run_label;
            EXPECT_GT(number_of(run[0], "y1"), y);  // a lower threshold than the one shown
        }
    }
}

// Each section a band from half a frame before its first frame to half a
// frame after its last, the bands side by side across the plot, each named.
TEST(ReportPlot, ShadesAndNamesTheSections) {
    const Report r = fixture(0, 1);
    Analysis a = analysis_of(true);
    a.verdict.sections.push_back({30, 30, Kind::progressive, Cadence::none, -1});  // past the clip: clipped away
    a.verdict.sections[1].cadence = Cadence::two_three_three_two;
    const std::string svg = svg_plot(r, &a);
    const struct {
        const char *cls, *title, *label;
    } expected[] = {
        {"section progressive", "frames 0-9: progressive", "progressive"},
        {"section pulldown", "frames 10-24: 2:3:3:2 pulldown phase 2", "2:3:3:2 pulldown phase 2"},
        {"section combed", "frames 25-29: combed", "combed"},
    };
    std::optional<double> right;
    for (const auto &e : expected) {
        SCOPED_TRACE(e.cls);
        const std::vector<std::string> band = elements(svg, e.cls);
        ASSERT_GE(band.size(), 1u);
        EXPECT_NE(band[0].find(std::string("<title>") + e.title + "</title>"), std::string::npos) << band[0];
        const double x = number_of(band[0], "x"), w = number_of(band[0], "width");
        EXPECT_GT(w, 0);
        if (right) EXPECT_NEAR(x, *right, 0.11);
        else EXPECT_NEAR(x, 76, 0.11);  // the plot's left edge
        right = x + w;
        // Its name centred on it.
        const std::vector<std::string> labels = elements(svg, "section-label");
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](const std::string &l) {
            return std::abs(number_of(l, "x") - (x + w / 2)) < 0.15 &&
                   l.find(std::string(">") + e.label + "</text>") != std::string::npos;
        })) << e.label;
    }
    EXPECT_NEAR(*right, 960 - 24, 0.11);  // the plot's right edge
    // The bands are behind the values: drawn before them.
    EXPECT_LT(svg.find("class=\"sections\""), svg.find("class=\"values\""));
    EXPECT_EQ(svg_plot(r, nullptr).find("class=\"sections\""), std::string::npos);
}

// The combed frames given, run by run, as strips along the bottom of the plot,
// each over its frames; none and no legend entry without them.
TEST(ReportPlot, MarksTheCombedFrames) {
    const Report r = fixture(0, 1);
    const Analysis a = analysis_of(true);
    const std::string svg = svg_plot(r, &a, {12, 13, 17, 25, 26, 27, 28, 29});
    const size_t group = svg.find("<g class=\"combed\"");
    ASSERT_NE(group, std::string::npos);
    const std::string strips = svg.substr(group, svg.find("</g>", group) - group);
    const struct {
        const char *title;
        int first, last;
    } expected[] = {{"frames 12-13: combed", 12, 13}, {"frame 17: combed", 17, 17}, {"frames 25-29: combed", 25, 29}};
    const double step = (960 - 76 - 24) / 29.0;  // the plot's width over the frames
    size_t at = 0;
    for (const auto &e : expected) {
        SCOPED_TRACE(e.title);
        at = strips.find("<rect", at);
        ASSERT_NE(at, std::string::npos);
        const std::string rect = strips.substr(at, strips.find('\n', at) - at);
        EXPECT_NE(rect.find(std::string("<title>") + e.title + "</title>"), std::string::npos) << rect;
        EXPECT_NEAR(number_of(rect, "x"), std::max(76.0, 76 + (e.first - 0.5) * step), 0.11);
        EXPECT_NEAR(number_of(rect, "x") + number_of(rect, "width"), std::min(936.0, 76 + (e.last + 0.5) * step), 0.2);
        ++at;
    }
    EXPECT_EQ(strips.find("<rect", at), std::string::npos);
    auto legend = [](const std::string &doc) {
        const size_t g = doc.find("<g class=\"legend\"");
        return doc.substr(g, doc.find("</g>", g) - g);
    };
    EXPECT_NE(legend(svg).find(">combed</text>"), std::string::npos);
    const std::string none = svg_plot(r, &a);
    EXPECT_EQ(none.find("class=\"combed\""), std::string::npos);
    EXPECT_EQ(legend(none).find(">combed</text>"), std::string::npos);
}

}  // namespace
