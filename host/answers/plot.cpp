#include "host/answers/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/answers/svg.h"

namespace {

using A = SvgWriter::Attributes;

std::string number(double v) { return SvgWriter::number(v); }

constexpr const char *THRESHOLD_COLOUR = "#d9822b", *RUN_THRESHOLD_COLOUR = "#777", *COMBED_COLOUR = "#8e44ad";

// A whole step of 1, 2 or 5 times a power of ten that cuts span into about
// count parts: frames and values are whole numbers.
double tick_step(double span, int count) {
    const double raw = std::max(span / count, 1.0);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double unit = raw / magnitude;
    return (unit <= 1 ? 1 : unit <= 2 ? 2 : unit <= 5 ? 5 : 10) * magnitude;
}

// The plot's geometry: the area inside the axes and the ranges it shows.
struct Plot {
    static constexpr double WIDTH = 960, HEIGHT = 440;
    static constexpr double LEFT = 76, RIGHT = 24, TOP = 72, BOTTOM = 56;
    static constexpr double PLOT_W = WIDTH - LEFT - RIGHT, PLOT_H = HEIGHT - TOP - BOTTOM;
    int frames;
    double low, high;  // values at the bottom and the top
    // A logarithmic value axis, log10(1 + v), for values that span decades.
    bool log = false;

    double x(double n) const {
        return LEFT + (frames > 1 ? n * PLOT_W / (frames - 1) : PLOT_W / 2);
    }
    double scaled(double v) const { return log ? std::log10(1 + std::max(v, 0.0)) : v; }
    double y(double v) const {
        return TOP + PLOT_H - (scaled(v) - scaled(low)) * PLOT_H / (scaled(high) - scaled(low));
    }
};

// The value ticks: 0, 1, 10, 100 ... on a logarithmic axis, whole steps of 1,
// 2 or 5 times a power of ten on a linear one.
std::vector<double> value_ticks(const Plot &f) {
    std::vector<double> ticks;
    if (f.log) {
        ticks.push_back(0);
        for (double v = 1; v <= f.high * (1 + 1e-9); v *= 10) ticks.push_back(v);
        return ticks;
    }
    const double step = tick_step(f.high - f.low, 6);
    for (double v = std::ceil(f.low / step) * step; v <= f.high + 1e-9; v += step) ticks.push_back(v);
    return ticks;
}

void axes(SvgWriter &svg, const Plot &f) {
    const double bottom = Plot::TOP + Plot::PLOT_H, right = Plot::LEFT + Plot::PLOT_W;
    svg.open("g", {{"class", "axes"}, {"font-size", "12"}, {"fill", "#444"}});
    // Value ticks and grid lines.
    for (double v : value_ticks(f)) {
        svg.element("line", {{"x1", Plot::LEFT}, {"y1", f.y(v)}, {"x2", right}, {"y2", f.y(v)}, {"stroke", "#e4e4e4"}});
        svg.element("text", {{"x", Plot::LEFT - 6}, {"y", f.y(v) + 4}, {"text-anchor", "end"}},
                    std::to_string(std::lround(v)));
    }
    // Frame ticks, whole frames only.
    const int last = std::max(f.frames - 1, 0);
    const int frame_step = std::max(1, int(tick_step(last, 10)));
    for (int n = 0; n <= last; n += frame_step) {
        svg.element("line", {{"x1", f.x(n)}, {"y1", bottom}, {"x2", f.x(n)}, {"y2", bottom + 5}, {"stroke", "#444"}});
        svg.element("text", {{"x", f.x(n)}, {"y", bottom + 18}, {"text-anchor", "middle"}}, std::to_string(n));
    }
    svg.element("rect", {{"x", Plot::LEFT}, {"y", Plot::TOP}, {"width", Plot::PLOT_W}, {"height", Plot::PLOT_H},
                         {"fill", "none"}, {"stroke", "#444"}});
    svg.element("text", {{"x", Plot::LEFT + Plot::PLOT_W / 2}, {"y", Plot::HEIGHT - 12}, {"text-anchor", "middle"},
                         {"font-size", "14"}},
                "frame");
    svg.element("text", {{"transform", "translate(18 " + number(Plot::TOP + Plot::PLOT_H / 2) + ") rotate(-90)"},
                         {"text-anchor", "middle"}, {"font-size", "14"}},
                std::string("value (") + STRIPE + ")");
    svg.close("g");
}

// The values as one line, broken where there is none. A clip of more frames
// than the plot has pixels shows each pixel column's highest value as the
// line, over a band from its 10th to its 90th percentile: a few frames that
// stand out stay visible, and so does where most frames lie.
void value_line(SvgWriter &svg, const Plot &f, const std::vector<std::optional<int>> &values) {
    std::string path;
    bool drawing = false;
    auto point = [&](double n, int v) {
        path += (drawing ? " L" : " M") + number(f.x(n)) + " " + number(f.y(v));
        drawing = true;
    };
    const int columns = int(Plot::PLOT_W);
    if (int(values.size()) <= 2 * columns) {
        for (size_t n = 0; n < values.size(); ++n)
            if (values[n]) point(double(n), *values[n]);
            else drawing = false;
    } else {
        std::string band_top, band_bottom;  // the band, one run of columns at a time
        std::string bands;
        auto close_band = [&] {
            if (!band_top.empty()) bands += "M" + band_top.substr(1) + " L" + band_bottom.substr(1) + " Z ";
            band_top.clear();
            band_bottom.clear();
        };
        std::vector<int> column;
        for (int c = 0; c < columns; ++c) {
            const size_t begin = size_t(std::uint64_t(values.size()) * c / columns),
                         end = size_t(std::uint64_t(values.size()) * (c + 1) / columns);
            column.clear();
            for (size_t n = begin; n < end; ++n)
                if (values[n]) column.push_back(*values[n]);
            if (column.empty()) {
                drawing = false;
                close_band();
                continue;
            }
            std::sort(column.begin(), column.end());
            const double n = (begin + end - 1) / 2.0;
            point(n, column.back());
            const int p10 = column[column.size() / 10], p90 = column[(column.size() * 9) / 10];
            band_top += " " + number(f.x(n)) + " " + number(f.y(p90));
            band_bottom = " " + number(f.x(n)) + " " + number(f.y(p10)) + band_bottom;
        }
        close_band();
        if (!bands.empty())
            svg.titled("path", {{"class", "band"}, {"d", bands.substr(0, bands.size() - 1)}, {"fill", "#9dbbe0"},
                                {"fill-opacity", "0.6"}, {"stroke", "none"}},
                       "10th to 90th percentile of each column's frames");
    }
    if (!path.empty())
        svg.element("path", {{"class", "values"}, {"d", path.substr(1)}, {"fill", "none"}, {"stroke", "#1f5fa8"},
                             {"stroke-width", "1.5"}, {"stroke-linejoin", "round"}});
}

// A histogram of the values under the plot, on the same kind of axis, with the
// plot's threshold marked, and the run's own where the plot shows another.
void histogram(SvgWriter &svg, const Plot &f, const std::vector<std::optional<int>> &values, int threshold,
               const std::string &threshold_label, std::optional<double> run_threshold) {
    constexpr double TOP = Plot::HEIGHT + 40, H = 150, BINS = 64;
    const double left = Plot::LEFT, w = Plot::PLOT_W, bottom = TOP + H;
    const double lo = f.scaled(f.low), hi = f.scaled(f.high);
    auto x_of = [&](double v) { return left + (f.scaled(v) - lo) * w / (hi - lo); };
    std::vector<std::int64_t> counts(size_t(BINS), 0);
    for (const std::optional<int> &v : values)
        if (v) {
            const double at = (f.scaled(*v) - lo) / (hi - lo) * BINS;
            ++counts[size_t(std::clamp(at, 0.0, BINS - 1))];
        }
    const std::int64_t most = std::max<std::int64_t>(1, *std::max_element(counts.begin(), counts.end()));
    svg.open("g", {{"class", "histogram"}, {"font-size", "12"}, {"fill", "#444"}});
    svg.element("text", {{"x", left}, {"y", TOP - 10}, {"font-size", "14"}},
                "frames by value (the tallest bar: " + std::to_string(most) + ")");
    for (int b = 0; b < int(BINS); ++b) {
        if (!counts[size_t(b)]) continue;
        const double bh = double(counts[size_t(b)]) * H / double(most);
        svg.titled("rect", {{"x", left + b * w / BINS}, {"y", bottom - bh}, {"width", w / BINS - 1}, {"height", bh},
                            {"fill", "#1f5fa8"}},
                   std::to_string(counts[size_t(b)]) + " frames");
    }
    svg.element("rect", {{"x", left}, {"y", TOP}, {"width", w}, {"height", H}, {"fill", "none"}, {"stroke", "#444"}});
    for (double v : value_ticks(f))
        svg.element("text", {{"x", x_of(v)}, {"y", bottom + 16}, {"text-anchor", "middle"}},
                    std::to_string(std::lround(v)));
    svg.element("text", {{"x", left + w / 2}, {"y", bottom + 34}, {"text-anchor", "middle"}, {"font-size", "14"}},
                "value");
    svg.titled("line", {{"class", "histogram-threshold"}, {"x1", x_of(threshold)}, {"y1", TOP}, {"x2", x_of(threshold)},
                        {"y2", bottom}, {"stroke", THRESHOLD_COLOUR}, {"stroke-width", "1.5"}, {"stroke-dasharray", "5 3"}},
               threshold_label);
    svg.element("text", {{"x", left + w}, {"y", TOP - 10}, {"text-anchor", "end"}, {"fill", THRESHOLD_COLOUR}},
                threshold_label);
    if (run_threshold)
        svg.element("line", {{"class", "histogram-run-threshold"}, {"x1", x_of(*run_threshold)}, {"y1", TOP},
                             {"x2", x_of(*run_threshold)}, {"y2", bottom}, {"stroke", RUN_THRESHOLD_COLOUR},
                             {"stroke-width", "1.5"}, {"stroke-dasharray", "2 3"}});
    svg.close("g");
}

// One row of samples and labels, right-aligned above the plot: the values,
// the plot's threshold, the run's own where it differs, the combed frames and
// the kinds of stop the plot shows.
void legend(SvgWriter &svg, const std::string &threshold_label, const std::string &run_threshold_label,
            bool combed, bool stops_above, bool stops_at_end) {
    const double y = 58;
    enum Sample { line, run_line, strip, stop, end };
    std::vector<std::pair<Sample, std::string>> items{{line, "value"}, {line, threshold_label}};
    if (!run_threshold_label.empty()) items.push_back({run_line, run_threshold_label});
    if (combed) items.push_back({strip, "combed"});
    if (stops_above) items.push_back({stop, "stop: above the threshold"});
    if (stops_at_end) items.push_back({end, "stop: the clip's last frame"});
    // About 6.7 pixels a character at 12 pixels, 24 for the sample, 20 between items.
    double x = Plot::LEFT + Plot::PLOT_W;
    for (const auto &item : items) x -= 24 + 6.7 * double(item.second.size()) + 20;
    x = std::max(x + 20, Plot::LEFT);
    svg.open("g", {{"class", "legend"}, {"font-size", "12"}, {"fill", "#222"}});
    for (size_t i = 0; i < items.size(); ++i) {
        switch (items[i].first) {
        case line:
            if (i == 0)
                svg.element("line", {{"x1", x}, {"y1", y}, {"x2", x + 18}, {"y2", y}, {"stroke", "#1f5fa8"},
                                     {"stroke-width", "1.5"}});
            else
                svg.element("line", {{"x1", x}, {"y1", y}, {"x2", x + 18}, {"y2", y}, {"stroke", THRESHOLD_COLOUR},
                                     {"stroke-dasharray", "5 3"}, {"stroke-width", "1.5"}});
            break;
        case run_line:
            svg.element("line", {{"x1", x}, {"y1", y}, {"x2", x + 18}, {"y2", y}, {"stroke", RUN_THRESHOLD_COLOUR},
                                 {"stroke-dasharray", "2 3"}, {"stroke-width", "1.5"}});
            break;
        case strip:
            svg.element("rect", {{"x", x}, {"y", y - 3}, {"width", "18"}, {"height", "6"}, {"fill", COMBED_COLOUR}});
            break;
        case stop:
            svg.element("circle", {{"cx", x + 9}, {"cy", y}, {"r", "3.5"}, {"fill", "#c0392b"}});
            break;
        case end:
            svg.element("circle", {{"cx", x + 9}, {"cy", y}, {"r", "3.5"}, {"fill", "white"}, {"stroke", "#555"},
                                   {"stroke-width", "1.5"}});
            break;
        }
        svg.element("text", {{"x", x + 24}, {"y", y + 4}}, items[i].second);
        x += 24 + 6.7 * double(items[i].second.size()) + 20;
    }
    svg.close("g");
}

// A section's name as the plot labels it.
std::string section_label(const Section &s) {
    switch (s.kind) {
    case Kind::progressive: return "progressive";
    case Kind::combed: return "combed";
    case Kind::pulldown: break;
    }
    std::string label = s.cadence == Cadence::two_three_three_two ? "2:3:3:2 pulldown" : "pulldown";
    if (s.phase >= 0) label += " phase " + std::to_string(s.phase);
    return label;
}

const char *section_colour(Kind kind) {
    switch (kind) {
    case Kind::progressive: return "#e6f2e6";
    case Kind::pulldown: return "#e4ecf8";
    case Kind::combed: return "#f9e3de";
    }
    return "none";
}

// The verdict's sections as shaded bands behind the values, each from half a
// frame before its first to half a frame after its last, named at the top
// where the band is wide enough for its name and always on hovering.
void sections(SvgWriter &svg, const Plot &f, const std::vector<Section> &list) {
    if (list.empty()) return;
    const double half = f.frames > 1 ? Plot::PLOT_W / (f.frames - 1) / 2 : Plot::PLOT_W / 2;
    const double left = Plot::LEFT, right = Plot::LEFT + Plot::PLOT_W;
    svg.open("g", {{"class", "sections"}, {"font-size", "12"}});
    for (const Section &s : list) {
        const double x0 = std::clamp(f.x(s.first) - half, left, right),
                     x1 = std::clamp(f.x(s.last) + half, left, right);
        if (x1 <= x0) continue;  // none of it within the clip
        const std::string label = section_label(s);
        const std::string frames = s.first == s.last ? "frame " + std::to_string(s.first)
                                                     : "frames " + std::to_string(s.first) + "-" + std::to_string(s.last);
        svg.titled("rect", {{"class", std::string("section ") + (s.kind == Kind::progressive ? "progressive"
                                                                  : s.kind == Kind::pulldown  ? "pulldown"
                                                                                              : "combed")},
                            {"x", x0}, {"y", Plot::TOP}, {"width", x1 - x0}, {"height", Plot::PLOT_H},
                            {"fill", section_colour(s.kind)}},
                   frames + ": " + label);
        if (x1 - x0 >= 6.7 * double(label.size()) + 8)
            svg.element("text", {{"class", "section-label"}, {"x", (x0 + x1) / 2}, {"y", Plot::TOP + 16},
                                 {"text-anchor", "middle"}, {"fill", "#555"}},
                        label);
    }
    svg.close("g");
}

// The combed frames (those whose own fields show two moments), each run of
// them a strip along the bottom of the plot, named on hovering.
void combed_frames(SvgWriter &svg, const Plot &f, const std::vector<int> &combed) {
    if (combed.empty()) return;
    const double half = f.frames > 1 ? Plot::PLOT_W / (f.frames - 1) / 2 : Plot::PLOT_W / 2;
    const double left = Plot::LEFT, right = Plot::LEFT + Plot::PLOT_W, bottom = Plot::TOP + Plot::PLOT_H;
    svg.open("g", {{"class", "combed"}, {"fill", COMBED_COLOUR}});
    for (const FrameRange &r : ranges_of(combed)) {
        const double x0 = std::clamp(f.x(r.first) - half, left, right), x1 = std::clamp(f.x(r.last) + half, left, right);
        if (x1 <= x0) continue;
        svg.titled("rect", {{"x", x0}, {"y", bottom - 6}, {"width", std::max(x1 - x0, 1.0)}, {"height", "6"}},
                   (r.first == r.last ? "frame " + std::to_string(r.first)
                                      : "frames " + std::to_string(r.first) + "-" + std::to_string(r.last)) +
                       ": combed");
    }
    svg.close("g");
}

// Whether the plot shows the suggested sliders: there are some, and the
// gain-12 values to show them from, exactly.
bool at_suggestion(const Report &report, const Analysis *analysis) {
    return analysis && analysis->suggested.found && report.fine.size() == report.values.size();
}

// The report as the plot shows it: at the suggested sliders, or as the run measured it.
Report shown_report(const Report &report, const Analysis *analysis) {
    if (!at_suggestion(report, analysis)) return report;
    Report shown = report;
    shown.gain = analysis->suggested.gain;
    shown.threshold = analysis->suggested.threshold;
    shown.values = values_at_gain(report.fine, shown.gain);
    return shown;
}

}  // namespace

std::string svg_plot(const Report &report, const Analysis *analysis, const std::vector<int> &combed) {
    const Report shown = shown_report(report, analysis);
    const bool suggested = at_suggestion(report, analysis);
    const std::vector<std::optional<int>> &values = shown.values;
    const std::vector<int> stops = scan_stops(shown);
    // The run's own threshold where the plot shows other sliders, on the
    // plot's scale: at another gain g a threshold t is about t * 2^(gain - g).
    std::optional<double> run_threshold;
    std::string run_threshold_label;
    if (shown.gain != report.gain || shown.threshold != report.threshold) {
        run_threshold = std::ldexp(double(report.threshold), shown.gain - report.gain);
        run_threshold_label = "this run's threshold " + std::to_string(report.threshold);
        if (shown.gain != report.gain) run_threshold_label += " at gain " + std::to_string(report.gain);
    }
    int low = 0, high = shown.threshold;
    int smallest_positive = 0;
    for (const std::optional<int> &v : values)
        if (v) {
            low = std::min(low, *v);
            high = std::max(high, *v);
            if (*v > 0 && (smallest_positive == 0 || *v < smallest_positive)) smallest_positive = *v;
        }
    if (run_threshold) high = std::max(high, int(std::min(*run_threshold, 1e9)));
    // Values that span three decades and more (from the smallest above 0) on a
    // logarithmic axis, from 0 to a power of ten; others linear, some room
    // above the highest, the top on a tick.
    const bool log = low >= 0 && smallest_positive > 0 && high >= 1000.0 * smallest_positive;
    Plot f{int(values.size()), 0, 1, log};
    if (log) {
        f.high = std::pow(10.0, std::ceil(std::log10(high * 1.08)));
    } else {
        const double step = tick_step(std::max((high - low) * 1.08, 1.0), 6);
        f.low = std::floor(low / step) * step;
        f.high = std::max(std::ceil(high * 1.08 / step) * step, f.low + step);
    }

    const std::string sliders = "gain " + std::to_string(shown.gain) + ", threshold " + std::to_string(shown.threshold);
    const std::string threshold_label =
        suggested ? "suggested threshold " + std::to_string(shown.threshold) : "threshold " + std::to_string(shown.threshold);
    const std::string title = std::string(STRIPE) + " of each frame against its predecessor: " + report.clip;
    std::string summary = std::to_string(report.width) + "x" + std::to_string(report.height) + ", " +
                          std::to_string(values.size()) + " frames, " +
                          (suggested ? "at the suggested sliders, " + sliders : sliders);
    if (!run_threshold_label.empty())
        summary += " (this run: gain " + std::to_string(report.gain) + ", threshold " + std::to_string(report.threshold) + ")";
    summary += ": a scan from frame 0 stops at " + std::to_string(stops.size()) + (stops.size() == 1 ? " frame" : " frames");
    if (log) summary += "; values on a logarithmic axis";
    const double total_height = Plot::HEIGHT + 240;  // the plot, then the histogram
    SvgWriter svg;
    svg.open("svg", {{"xmlns", "http://www.w3.org/2000/svg"}, {"width", Plot::WIDTH}, {"height", total_height},
                     {"viewBox", "0 0 " + number(Plot::WIDTH) + " " + number(total_height)},
                     {"font-family", "sans-serif"}});
    svg.element("title", {}, title);
    svg.element("rect", {{"width", "100%"}, {"height", "100%"}, {"fill", "white"}});
    svg.element("text", {{"x", Plot::LEFT}, {"y", "24"}, {"font-size", "16"}, {"font-weight", "bold"}}, title);
    svg.element("text", {{"x", Plot::LEFT}, {"y", "42"}, {"font-size", "12"}, {"fill", "#444"}}, summary);
    if (analysis) sections(svg, f, analysis->verdict.sections);
    axes(svg, f);
    const bool ends_at_end = last_stop_is_end(shown, stops);
    legend(svg, threshold_label, run_threshold_label, !combed.empty(), stops.size() > (ends_at_end ? 1u : 0u),
           ends_at_end);
    value_line(svg, f, values);
    combed_frames(svg, f, combed);

    const double right = Plot::LEFT + Plot::PLOT_W, bottom = Plot::TOP + Plot::PLOT_H;
    if (run_threshold)
        svg.element("line", {{"class", "run-threshold"}, {"x1", Plot::LEFT}, {"y1", f.y(*run_threshold)}, {"x2", right},
                             {"y2", f.y(*run_threshold)}, {"stroke", RUN_THRESHOLD_COLOUR}, {"stroke-width", "1.5"},
                             {"stroke-dasharray", "2 3"}});
    svg.element("line", {{"class", "threshold"}, {"x1", Plot::LEFT}, {"y1", f.y(shown.threshold)}, {"x2", right},
                         {"y2", f.y(shown.threshold)}, {"stroke", THRESHOLD_COLOUR}, {"stroke-width", "1.5"},
                         {"stroke-dasharray", "5 3"}});

    // Failures after frame 0, where a scan would fail too.
    svg.open("g", {{"class", "failures"}, {"stroke", "#c0392b"}, {"stroke-width", "1.5"}});
    for (size_t n = 1; n < values.size(); ++n)
        if (!values[n]) {
            const double x = f.x(double(n));
            svg.titled("path", {{"d", "M" + number(x - 4) + " " + number(bottom - 8) + " L" + number(x + 4) + " " +
                                          number(bottom) + " M" + number(x - 4) + " " + number(bottom) + " L" +
                                          number(x + 4) + " " + number(bottom - 8)}},
                       "frame " + std::to_string(n) + ": the plug-in reported failure");
        }
    svg.close("g");

    // The stops at the plot's sliders, each with its frame and value to hover over.
    const double radius = stops.size() > 400 ? 2 : 3.5;
    svg.open("g", {{"class", "stops"}});
    for (int n : stops) {
        const std::optional<int> &v = values[n];
        const bool above = v && *v > shown.threshold;
        A circle{{"class", above ? "stop" : "end"}, {"cx", f.x(n)}, {"cy", v ? f.y(*v) : bottom}, {"r", radius}};
        if (above) {
            circle.push_back({"fill", "#c0392b"});
        } else {
            circle.push_back({"fill", "white"});
            circle.push_back({"stroke", "#555"});
            circle.push_back({"stroke-width", "1.5"});
        }
        svg.titled("circle", circle,
                   "frame " + std::to_string(n) + ": " + (v ? std::to_string(*v) : "no value") +
                       (above ? "" : ", the last frame: the scans end here"));
    }
    svg.close("g");
    histogram(svg, f, values, shown.threshold, suggested ? "suggested: " + sliders : sliders, run_threshold);
    svg.close("svg");
    return svg.text();
}
