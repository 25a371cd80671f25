/*
 * Runs the report: measures each frame of a clip through the plug-in and turns the values into a
 * CSV table, an SVG plot and a printed summary. run_report checks the options, opens the outputs
 * and calls measure_clip, whose callback writes a table row as soon as its frame is measured. The
 * finished Report then goes to svg_plot, which scales the values into a Plot and has the helpers
 * append their markup to one string. Plot and summary both take their stops from scan_stops, so
 * they agree. The index into Report::values is the frame number throughout, and an empty entry
 * means no value.
 */
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "host/interrupt.h"
#include "host/output_file.h"
#include "host/progress_line.h"
#include "host/report.h"
#include "host/standard_output.h"

namespace {

constexpr char STRIPE[] = "\xE7\xB8\x9E";  // 縞 in UTF-8

// Works byte by byte, which is sound for UTF-8: the bytes of a multi-byte character are all 0x80
// or above and so never match a markup character.
std::string xml_escaped(const std::string &text) {
    std::string out;
    for (char c : text) switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    return out;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A whole step of 1, 2 or 5 times a power of ten that cuts span into about
// count parts: frames and values are whole numbers.
double tick_step(double span, int count) {
    // At least 1, so the logarithm is never negative and no step falls between whole numbers, even
    // for a span of 0.
    const double raw = std::max(span / count, 1.0);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double unit = raw / magnitude;
    // unit lies from 1 up to 10 and is rounded up, so there are never many more parts than asked
    // for. Span 130 in 6 parts: raw 21.7, magnitude 10, unit 2.17, so the step is 50.
    return (unit <= 1 ? 1 : unit <= 2 ? 2 : unit <= 5 ? 5 : 10) * magnitude;
}

// The plot's geometry: the area inside the axes and the ranges it shows.
struct Plot {
    static constexpr double WIDTH = 960, HEIGHT = 440;
    static constexpr double LEFT = 76, RIGHT = 24, TOP = 72, BOTTOM = 56;
    static constexpr double PLOT_W = WIDTH - LEFT - RIGHT, PLOT_H = HEIGHT - TOP - BOTTOM;
    int frames;
    double low, high;  // values at the bottom and the top

    double x(double n) const {
        // Frame 0 sits on the left edge and the last frame on the right. A single frame would
        // divide by zero, so it goes to the middle.
        return LEFT + (frames > 1 ? n * PLOT_W / (frames - 1) : PLOT_W / 2);
    }
    // SVG's y grows downwards, hence the subtraction from the bottom edge. high must be greater
    // than low; svg_plot sees to that when it builds the Plot.
    double y(double v) const { return TOP + PLOT_H - (v - low) * PLOT_H / (high - low); }
};

void axes(std::string &svg, const Plot &f) {
    const double bottom = Plot::TOP + Plot::PLOT_H, right = Plot::LEFT + Plot::PLOT_W;
    svg += "<g class=\"axes\" font-size=\"12\" fill=\"#444\">\n";
    // Value ticks and grid lines.
    const double value_step = tick_step(f.high - f.low, 6);
    // Starts at the first multiple of the step not below low. The small tolerance keeps the top
    // tick if rounding leaves v a hair above high.
    for (double v = std::ceil(f.low / value_step) * value_step; v <= f.high + 1e-9; v += value_step) {
        const std::string y = number(f.y(v));
        svg += "<line x1=\"" + number(Plot::LEFT) + "\" y1=\"" + y + "\" x2=\"" + number(right) +
               "\" y2=\"" + y + "\" stroke=\"#e4e4e4\"/>\n";
        svg += "<text x=\"" + number(Plot::LEFT - 6) + "\" y=\"" + number(f.y(v) + 4) +
               "\" text-anchor=\"end\">" + std::to_string(std::lround(v)) + "</text>\n";
    }
    // Frame ticks, whole frames only.
    const int last = std::max(f.frames - 1, 0);
    // For 300 frames last is 299, raw 29.9 and the step 50, giving ticks at 0, 50 and so on to
    // 250; the last frame has a tick only when it is a multiple of the step. The lower bound of 1
    // guarantees that the loop advances.
    const int frame_step = std::max(1, int(tick_step(last, 10)));
    for (int n = 0; n <= last; n += frame_step) {
        const std::string x = number(f.x(n));
        svg += "<line x1=\"" + x + "\" y1=\"" + number(bottom) + "\" x2=\"" + x + "\" y2=\"" +
               number(bottom + 5) + "\" stroke=\"#444\"/>\n";
        svg += "<text x=\"" + x + "\" y=\"" + number(bottom + 18) + "\" text-anchor=\"middle\">" +
               std::to_string(n) + "</text>\n";
    }
    svg += "<rect x=\"" + number(Plot::LEFT) + "\" y=\"" + number(Plot::TOP) + "\" width=\"" +
           number(Plot::PLOT_W) + "\" height=\"" + number(Plot::PLOT_H) +
           "\" fill=\"none\" stroke=\"#444\"/>\n";
    svg += "<text x=\"" + number(Plot::LEFT + Plot::PLOT_W / 2) + "\" y=\"" +
           number(Plot::HEIGHT - 12) + "\" text-anchor=\"middle\" font-size=\"14\">frame</text>\n";
    svg += "<text transform=\"translate(18 " + number(Plot::TOP + Plot::PLOT_H / 2) +
           ") rotate(-90)\" text-anchor=\"middle\" font-size=\"14\">value (" + STRIPE + ")</text>\n";
    svg += "</g>\n";
}

// The values as one line, broken where there is none. A clip of more frames
// than the plot has pixels shows each pixel column's lowest and highest value.
void value_line(std::string &svg, const Plot &f, const std::vector<std::optional<int>> &values) {
    std::string path;
    bool drawing = false;
    // Starts a new subpath with M after a gap and otherwise continues with L. Clearing drawing is
    // therefore all a caller does to break the line.
    auto point = [&](double n, int v) {
        path += (drawing ? " L" : " M") + number(f.x(n)) + " " + number(f.y(v));
        drawing = true;
    };
    const int columns = int(Plot::PLOT_W);
    // PLOT_W is 860, so up to 1720 values are drawn one by one; beyond that each column covers at
    // least two frames and none is empty.
    if (int(values.size()) <= 2 * columns) {
        for (size_t n = 0; n < values.size(); ++n)
            if (values[n]) point(double(n), *values[n]);
            else drawing = false;
    } else {
        for (int c = 0; c < columns; ++c) {
            // The product is taken in 64 bits because size_t may have only 32. One column's end is
            // the next one's begin, so each frame falls in exactly one column: with 2000 frames
            // the first three cover 0-1, 2-3 and 4-5.
            const size_t begin = size_t(std::uint64_t(values.size()) * c / columns),
                         end = size_t(std::uint64_t(values.size()) * (c + 1) / columns);
            std::optional<int> low, high;
            for (size_t n = begin; n < end; ++n)
                if (values[n]) {
                    low = std::min(low.value_or(*values[n]), *values[n]);
                    high = std::max(high.value_or(*values[n]), *values[n]);
                }
            // Only a column without a single value breaks the line; a shorter gap does not show
            // here, but svg_plot still marks each failed frame.
            if (!low) {
                drawing = false;
                continue;
            }
            // The middle of the column's frames: 4.5 for frames 4 and 5. Highest and lowest share
            // this position, so they join as a vertical stroke.
            const double n = (begin + end - 1) / 2.0;
            point(n, *high);
            if (*low != *high) point(n, *low);
        }
    }
    // Every point begins with a space, so substr(1) drops the leading one. With no values at all
    // no path is written.
    if (!path.empty())
        svg += "<path class=\"values\" d=\"" + path.substr(1) +
               "\" fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"1.5\" stroke-linejoin=\"round\"/>\n";
}

// One row of samples and labels, right-aligned above the plot.
void legend(std::string &svg, const Report &report) {
    const double y = 58;
    const std::string labels[] = {"value", "threshold " + std::to_string(report.threshold),
                                  "stop: above the threshold", "stop: the clip's last frame"};
    // About 6.7 pixels a character at 12 pixels, 24 for the sample, 20 between items.
    double x = Plot::LEFT + Plot::PLOT_W;
    // Walks left from the plot's right edge by the width of all items. With threshold 40 they take
    // 638.3 pixels, so the first sample starts at 936 - 638.3 + 20 = 317.7; the 20 is given back
    // because no gap follows the last item.
    for (const std::string &label : labels) x -= 24 + 6.7 * double(label.size()) + 20;
    x += 20;
    svg += "<g class=\"legend\" font-size=\"12\" fill=\"#222\">\n";
    for (int i = 0; i < 4; ++i) {
        const std::string cy = number(y), mid = number(x + 9);
        // The cases follow the order of labels, and their colours and shapes repeat those svg_plot
        // and value_line draw with; change them together.
        switch (i) {
        case 0:
        case 1:
            svg += "<line x1=\"" + number(x) + "\" y1=\"" + cy + "\" x2=\"" + number(x + 18) + "\" y2=\"" +
                   cy + (i == 0 ? "\" stroke=\"#1f5fa8\"" : "\" stroke=\"#d9822b\" stroke-dasharray=\"5 3\"") +
                   " stroke-width=\"1.5\"/>\n";
            break;
        case 2:
            svg += "<circle cx=\"" + mid + "\" cy=\"" + cy + "\" r=\"3.5\" fill=\"#c0392b\"/>\n";
            break;
        case 3:
            svg += "<circle cx=\"" + mid + "\" cy=\"" + cy +
                   "\" r=\"3.5\" fill=\"white\" stroke=\"#555\" stroke-width=\"1.5\"/>\n";
            break;
        }
        svg += "<text x=\"" + number(x + 24) + "\" y=\"" + number(y + 4) + "\">" + labels[i] + "</text>\n";
        x += 24 + 6.7 * double(labels[i].size()) + 20;
    }
    svg += "</g>\n";
}

}  // namespace

Report measure_clip(Host &host, const ScanOptions &settings,
                    const std::function<void(const Report &report, int frame)> &after_frame) {
    // Must come before the sliders are read below, so that the report holds the threshold and gain
    // in force during the measurement, whether or not the settings gave them.
    set_controls(host, settings);
    Report report;
    report.clip = host.clip().name();
    report.width = host.clip().width();
    report.height = host.clip().height();
    report.threshold = host.filter().track[0];
    report.gain = host.filter().track[1];
    for (int n = 0; n < host.frame_count(); ++n) {
        host.show_frame(n);
        host.check_reads();
        int value;
        // The title is parsed only after a successful result. Exactly one entry is appended either
        // way, which keeps the index equal to the frame number.
        if (host.last_result() && title_value(host.title(), value)) report.values.emplace_back(value);
        else report.values.emplace_back();
        // Runs after the append, so the callback may read values[frame].
        if (after_frame) after_frame(report, n);
    }
    return report;
}

// The comparison is strict, and the last frame counts even without a value. With threshold 40 and
// the values none, 12, 40, 55, 9 the stops are frames 3 and 4.
std::vector<int> scan_stops(const Report &report) {
    std::vector<int> stops;
    const int frames = int(report.values.size());
    for (int n = 1; n < frames; ++n)
        if (n == frames - 1 || (report.values[n] && *report.values[n] > report.threshold))
            stops.push_back(n);
    return stops;
}

std::string csv_header() { return "frame,value\n"; }

std::string csv_row(int frame, const std::optional<int> &value) {
    return std::to_string(frame) + "," + (value ? std::to_string(*value) : "") + "\n";
}

std::string svg_plot(const Report &report) {
    const std::vector<std::optional<int>> &values = report.values;
    const std::vector<int> stops = scan_stops(report);
    // Starting from 0 and the threshold keeps the zero line and the threshold line inside the plot
    // whatever the values are.
    int low = 0, high = report.threshold;
    for (const std::optional<int> &v : values)
        if (v) {
            low = std::min(low, *v);
            high = std::max(high, *v);
        }
    // Some room above the highest value, the top on a tick.
    const double step = tick_step(std::max((high - low) * 1.08, 1.0), 6);
    // With threshold 40 and a highest value of 130 the span is 140.4, the step 50 and the top 150.
    // If threshold and values are all 0, low + step makes the range 0 to 1, so that Plot::y does
    // not divide by zero.
    Plot f{int(values.size()), std::floor(low / step) * step,
            std::max(std::ceil(high * 1.08 / step) * step, low + step)};

    const std::string name = xml_escaped(report.clip);
    const std::string title = std::string(STRIPE) + " of each frame against its predecessor: " + name;
    std::string summary = std::to_string(report.width) + "x" + std::to_string(report.height) + ", " +
                          std::to_string(values.size()) + " frames, gain " +
                          std::to_string(report.gain) + ", threshold " +
                          std::to_string(report.threshold) + ": a scan from frame 0 stops at " +
                          std::to_string(stops.size()) + (stops.size() == 1 ? " frame" : " frames");

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(Plot::WIDTH) +
           "\" height=\"" + number(Plot::HEIGHT) + "\" viewBox=\"0 0 " + number(Plot::WIDTH) + " " +
           number(Plot::HEIGHT) + "\" font-family=\"sans-serif\">\n";
    svg += "<title>" + title + "</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + number(Plot::LEFT) + "\" y=\"24\" font-size=\"16\" font-weight=\"bold\">" +
           title + "</text>\n";
    svg += "<text x=\"" + number(Plot::LEFT) + "\" y=\"42\" font-size=\"12\" fill=\"#444\">" + summary +
           "</text>\n";
    // SVG paints in document order: the grid goes first, then the value line, the threshold, the
    // failure crosses and last the stops, which stay on top and can be hovered over.
    axes(svg, f);
    legend(svg, report);
    value_line(svg, f, values);

    const double right = Plot::LEFT + Plot::PLOT_W, bottom = Plot::TOP + Plot::PLOT_H;
    const std::string ty = number(f.y(report.threshold));
    svg += "<line class=\"threshold\" x1=\"" + number(Plot::LEFT) + "\" y1=\"" + ty + "\" x2=\"" +
           number(right) + "\" y2=\"" + ty +
           "\" stroke=\"#d9822b\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/>\n";

    // Failures after frame 0, where a scan would fail too.
    svg += "<g class=\"failures\" stroke=\"#c0392b\" stroke-width=\"1.5\">\n";
    for (size_t n = 1; n < values.size(); ++n)
        if (!values[n]) {
            const double x = f.x(double(n));
            svg += "<path d=\"M" + number(x - 4) + " " + number(bottom - 8) + " L" + number(x + 4) +
                   " " + number(bottom) + " M" + number(x - 4) + " " + number(bottom) + " L" +
                   number(x + 4) + " " + number(bottom - 8) + "\"><title>frame " + std::to_string(n) +
                   ": the plug-in reported failure</title></path>\n";
        }
    svg += "</g>\n";

    // The stops, each with its frame and value to hover over.
    const double radius = stops.size() > 400 ? 2 : 3.5;
    svg += "<g class=\"stops\">\n";
    for (int n : stops) {
        const std::optional<int> &v = values[n];
        // False only for the last frame, since scan_stops lists any other frame just when it is
        // above the threshold. A last frame without a value is drawn on the bottom edge.
        const bool above = v && *v > report.threshold;
        svg += std::string("<circle class=\"") + (above ? "stop" : "end") + "\" cx=\"" +
               number(f.x(n)) + "\" cy=\"" + number(v ? f.y(*v) : bottom) + "\" r=\"" +
               number(radius) + "\"" +
               (above ? " fill=\"#c0392b\"" : " fill=\"white\" stroke=\"#555\" stroke-width=\"1.5\"") +
               "><title>frame " + std::to_string(n) + ": " + (v ? std::to_string(*v) : "no value") +
               (above ? "" : ", the last frame: the scans end here") + "</title></circle>\n";
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

// Measures the clip with the settings given; the table goes out as each frame
// is measured, the plot once all are.
int run_report(const CommonOptions &common, const ReportOptions &options) {
    // Without --csv the table takes standard output, so a plot sent there as well would be mixed
    // into it.
    if (options.csv.empty() && options.svg == "-")
        throw UsageError("--svg - needs --csv FILE: the table goes to standard output");
    if (options.csv == "-" && options.svg == "-")
        throw UsageError("--csv and --svg cannot both go to standard output");
    Host host(open_clip(common.clip, {.spooling = stop_spooling_if_interrupted()}),
              {common.module, common.pitch});
    // Opened before any work, so that a path that cannot be written fails at once.
    OutputFile csv(options.csv.empty() ? "-" : options.csv);
    std::unique_ptr<OutputFile> svg;
    if (!options.svg.empty()) svg = std::make_unique<OutputFile>(options.svg);

    ProgressLine line(progress_terminal());
    int failures = 0;
    csv.write(csv_header());
    const Report report = measure_clip(host, options.settings, [&](const Report &r, int n) {
        if (n + 1 < host.frame_count()) stop_if_interrupted(n + 1, host.frame_count());
        csv.write(csv_row(n, r.values[n]));
        // Frame 0 has no predecessor and so never has a value; counting it would make every report
        // end as failed.
        if (n > 0 && !r.values[n]) {
            line.clear();
            std::fprintf(stderr, "velthane-host: frame %d: the plug-in reported failure\n", n);
            ++failures;
        }
        if (n % 16 == 0 || n == host.frame_count() - 1) {
            char text[64];
            std::snprintf(text, sizeof text, "report: frame %d/%d", n, host.frame_count());
            std::string shown = text;
            if (r.values[n]) shown += std::string(" ") + STRIPE + ":" + std::to_string(*r.values[n]);
            line.show(shown);
        }
    });
    line.clear();
    csv.finish();
    if (svg) {
        svg->write(svg_plot(report));
        svg->finish();
    }

    // With the table in a file, a summary on standard output.
    if (!csv.is_standard_output() && !(svg && svg->is_standard_output())) {
        std::string stops;
        for (int n : scan_stops(report)) {
            // Each number brings its own leading space, as does " none", so the format below has
            // no space after its colon.
            stops += ' ';
            stops += std::to_string(n);
        }
        std::printf("%s: %d frames of %dx%d\n", report.clip.c_str(), host.frame_count(),
                    report.width, report.height);
        std::printf("stops at threshold %d, gain %d:%s\n", report.threshold, report.gain,
                    stops.empty() ? " none" : stops.c_str());
        std::printf("table: %s\n", options.csv.c_str());
        if (svg) std::printf("plot: %s\n", options.svg.c_str());
        check_standard_output();
    }
    print_clip_warning(host.clip());
    // A failed frame does not end the run: the outputs are complete, with empty values, and only
    // the exit code and the messages tell of it.
    return failures ? EXIT_PLUGIN_FAILED : EXIT_DONE;
}
