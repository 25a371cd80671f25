#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "host/system/interrupt.h"
#include "host/answers/json.h"
#include "host/outputs/output_file.h"
#include "host/commands/progress_line.h"
#include "host/answers/reference.h"
#include "host/commands/report.h"
#include "host/outputs/standard_output.h"

namespace {

constexpr char STRIPE[] = "\xE7\xB8\x9E";  // 縞 in UTF-8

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

void axes(std::string &svg, const Plot &f) {
    const double bottom = Plot::TOP + Plot::PLOT_H, right = Plot::LEFT + Plot::PLOT_W;
    svg += "<g class=\"axes\" font-size=\"12\" fill=\"#444\">\n";
    // Value ticks and grid lines.
    for (double v : value_ticks(f)) {
        const std::string y = number(f.y(v));
        svg += "<line x1=\"" + number(Plot::LEFT) + "\" y1=\"" + y + "\" x2=\"" + number(right) +
               "\" y2=\"" + y + "\" stroke=\"#e4e4e4\"/>\n";
        svg += "<text x=\"" + number(Plot::LEFT - 6) + "\" y=\"" + number(f.y(v) + 4) +
               "\" text-anchor=\"end\">" + std::to_string(std::lround(v)) + "</text>\n";
    }
    // Frame ticks, whole frames only.
    const int last = std::max(f.frames - 1, 0);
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
// than the plot has pixels shows each pixel column's highest value as the
// line, over a band from its 10th to its 90th percentile: a few frames that
// stand out stay visible, and so does where most frames lie.
void value_line(std::string &svg, const Plot &f, const std::vector<std::optional<int>> &values) {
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
            svg += "<path class=\"band\" d=\"" + bands.substr(0, bands.size() - 1) +
                   "\" fill=\"#9dbbe0\" fill-opacity=\"0.6\" stroke=\"none\"><title>10th to 90th "
                   "percentile of each column's frames</title></path>\n";
    }
    if (!path.empty())
        svg += "<path class=\"values\" d=\"" + path.substr(1) +
               "\" fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"1.5\" stroke-linejoin=\"round\"/>\n";
}

// A histogram of the values under the plot, on the same kind of axis, with the
// threshold and the suggested threshold (at the report's gain) marked.
void histogram(std::string &svg, const Plot &f, const std::vector<std::optional<int>> &values, int threshold,
               std::optional<double> suggested, const std::string &suggested_label) {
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
    svg += "<g class=\"histogram\" font-size=\"12\" fill=\"#444\">\n";
    svg += "<text x=\"" + number(left) + "\" y=\"" + number(TOP - 10) +
           "\" font-size=\"14\">frames by value (the tallest bar: " + std::to_string(most) + ")</text>\n";
    for (int b = 0; b < int(BINS); ++b) {
        if (!counts[size_t(b)]) continue;
        const double bh = double(counts[size_t(b)]) * H / double(most);
        svg += "<rect x=\"" + number(left + b * w / BINS) + "\" y=\"" + number(bottom - bh) + "\" width=\"" +
               number(w / BINS - 1) + "\" height=\"" + number(bh) + "\" fill=\"#1f5fa8\"><title>" +
               std::to_string(counts[size_t(b)]) + " frames</title></rect>\n";
    }
    svg += "<rect x=\"" + number(left) + "\" y=\"" + number(TOP) + "\" width=\"" + number(w) + "\" height=\"" +
           number(H) + "\" fill=\"none\" stroke=\"#444\"/>\n";
    for (double v : value_ticks(f))
        svg += "<text x=\"" + number(x_of(v)) + "\" y=\"" + number(bottom + 16) + "\" text-anchor=\"middle\">" +
               std::to_string(std::lround(v)) + "</text>\n";
    svg += "<text x=\"" + number(left + w / 2) + "\" y=\"" + number(bottom + 34) +
           "\" text-anchor=\"middle\" font-size=\"14\">value</text>\n";
    const std::string tx = number(x_of(threshold));
    svg += "<line class=\"histogram-threshold\" x1=\"" + tx + "\" y1=\"" + number(TOP) + "\" x2=\"" + tx +
           "\" y2=\"" + number(bottom) + "\" stroke=\"#d9822b\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/>\n";
    if (suggested) {
        const std::string sx = number(x_of(*suggested));
        svg += "<line class=\"suggested\" x1=\"" + sx + "\" y1=\"" + number(TOP) + "\" x2=\"" + sx + "\" y2=\"" +
               number(bottom) + "\" stroke=\"#2e8b57\" stroke-width=\"2\"><title>" + suggested_label +
               "</title></line>\n";
        svg += "<text x=\"" + number(left + w) + "\" y=\"" + number(TOP - 10) +
               "\" text-anchor=\"end\" fill=\"#2e8b57\">" + suggested_label + "</text>\n";
    }
    svg += "</g>\n";
}

// One row of samples and labels, right-aligned above the plot.
void legend(std::string &svg, const Report &report) {
    const double y = 58;
    const std::string labels[] = {"value", "threshold " + std::to_string(report.threshold),
                                  "stop: above the threshold", "stop: the clip's last frame"};
    // About 6.7 pixels a character at 12 pixels, 24 for the sample, 20 between items.
    double x = Plot::LEFT + Plot::PLOT_W;
    for (const std::string &label : labels) x -= 24 + 6.7 * double(label.size()) + 20;
    x += 20;
    svg += "<g class=\"legend\" font-size=\"12\" fill=\"#222\">\n";
    for (int i = 0; i < 4; ++i) {
        const std::string cy = number(y), mid = number(x + 9);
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
    set_controls(host, settings);
    Report report;
    report.clip = host.clip().name();
    report.width = host.clip().width();
    report.height = host.clip().height();
    report.threshold = host.filter().track[0];
    report.gain = host.filter().track[1];
    report.send_events = host.filter().check[0] != 0;
    // Measured once at the finest gain; every lower gain's value is a shift of it.
    if (report.gain != FINE_GAIN) host.set_track(1, FINE_GAIN);
    for (int n = 0; host.has_frame(n); ++n) {
        host.show_frame(n);
        host.check_reads();
        int value;
        if (host.last_result() && title_value(host.title(), value)) {
            report.fine.emplace_back(value);
            report.values.emplace_back(value_at_gain(value, report.gain));
        } else {
            report.fine.emplace_back();
            report.values.emplace_back();
        }
        if (after_frame) after_frame(report, n);
    }
    // The slider back where it was set (the descriptor's 0 lies below the
    // slider's range, where the slider cannot go back to: it stays at 12).
    if (report.gain != FINE_GAIN && report.gain >= 1) host.set_track(1, report.gain);
    return report;
}

std::vector<int> scan_stops(const Report &report) {
    std::vector<int> stops;
    const int frames = int(report.values.size());
    for (int n = 1; n < frames; ++n)
        if (n == frames - 1 || (report.values[n] && *report.values[n] > report.threshold))
            stops.push_back(n);
    return stops;
}

bool last_stop_is_end(const Report &report, const std::vector<int> &stops) {
    if (stops.empty()) return false;
    const std::optional<int> &v = report.values[size_t(stops.back())];
    return !(v && *v > report.threshold);
}

std::string stops_text(const std::vector<int> &stops, bool last_is_end) {
    std::string list;
    for (int frame : stops) {
        if (!list.empty()) list += ' ';
        list += std::to_string(frame);
    }
    if (list.empty()) return "none";
    if (last_is_end) list += " (end)";
    return list;
}

Analysis analyse_report(Clip &clip, const HostOptions &options, const Report &report,
                        std::vector<Reference> &references) {
    references.clear();
    if (clip.one_pass()) return analyse(report.fine, {}, false);
    HostOptions crafted;
    crafted.module_path = options.module_path;
    references = measure_references(clip, crafted, reference_frames(report.fine));
    return analyse(report.fine, references);
}

namespace {

std::string section_text(const Section &s) {
    std::string text = std::to_string(s.first) + "-" + std::to_string(s.last) + " " + s.kind;
    if (s.phase >= 0) text += " phase " + std::to_string(s.phase);
    return text;
}

std::string range_text(const ValueRange &r) {
    return r.min == r.max ? std::to_string(r.min) : std::to_string(r.min) + "-" + std::to_string(r.max);
}

}  // namespace

std::string summary_text(const Analysis &a) {
    std::string text = "verdict: " + a.verdict.kind;
    const std::vector<Section> &sections = a.verdict.sections;
    if (a.verdict.kind == "pulldown" && sections.size() == 1)
        text += ", phase " + std::to_string(sections.front().phase) +
                " (3:2 pulldown: from frame n mod 5 = " + std::to_string(sections.front().phase) +
                ", three frames of every five over)";
    else if (a.verdict.kind == "progressive") text += " (no frame over)";
    else if (a.verdict.kind == "combed") text += " (every frame over, as interlaced video is)";
    text += ": " + a.why + "\n";
    if (!sections.empty()) {
        constexpr size_t SHOWN = 12;
        text += "sections:";
        for (size_t i = 0; i < sections.size() && i < SHOWN; ++i) {
            text += i ? ", " : " ";
            text += section_text(sections[i]);
        }
        if (sections.size() > SHOWN)
            text += ", ... (" + std::to_string(sections.size() - SHOWN) + " more, all in --json)";
        text += "\n";
    }
    const Suggestion &s = a.suggested;
    if (s.found) {
        text += "suggested: gain " + std::to_string(s.gain) + ", threshold " +
                std::to_string(s.threshold) + " (even pairs " + range_text(s.low) +
                ", uneven pairs " + range_text(s.high) + " at that gain: the threshold is " +
                std::to_string(s.threshold - s.low.max) + " above the one group and " +
                std::to_string(s.high.min - s.threshold) + " below the other";
        if (s.thin) {
            // How thin, at the finest scale: the higher group's start over the lower's top.
            char factor[32];
            std::snprintf(factor, sizeof factor, "%.2f", double(a.high.min) / std::max(a.low.max, 1));
            text += "; a thin margin: the lowest uneven pair scores only " + std::string(factor) +
                    " times the highest even one";
        }
        text += ")\n";
    } else if (a.groups == "undecided" || a.groups == "none") {
        text += "suggested: none: " + a.why + "\n";
    } else if (!a.levels) {
        text += "suggested: none: nothing to split, " + a.why + "\n";
    } else {
        text += "suggested: none: no gain and threshold on the sliders separate the even pairs (" +
                range_text(a.low) + " at gain 12) from the uneven ones (" + range_text(a.high) + ")\n";
    }
    return text;
}

std::string report_json(const Report &report, const Analysis &a,
                        const std::vector<Reference> &references) {
    JsonWriter j;
    j.begin_object();
    j.key("clip").begin_object();
    j.key("name").value(report.clip);
    j.key("width").value(report.width).key("height").value(report.height);
    j.key("frames").value(int(report.values.size()));
    j.end_object();
    j.key("settings").begin_object();
    j.key("threshold").value(report.threshold).key("gain").value(report.gain);
    j.key("send_events").value(report.send_events);
    j.end_object();
    j.key("values").begin_array();
    for (const std::optional<int> &v : report.values) j.value(v);
    j.end_array();
    const std::vector<int> over = frames_over(report.values, report.threshold);
    j.key("over").begin_array();
    for (int n : over) j.value(n);
    j.end_array();
    j.key("ranges").begin_array();
    for (const FrameRange &r : ranges_of(over)) j.begin_array().value(r.first).value(r.last).end_array();
    j.end_array();
    const std::vector<int> stops = scan_stops(report);
    const bool end = last_stop_is_end(report, stops);
    j.key("stops").begin_array();
    for (size_t i = 0; i < stops.size(); ++i)
        j.begin_object()
            .key("frame").value(stops[i])
            .key("value").value(report.values[size_t(stops[i])])
            .key("end").value(end && i + 1 == stops.size())
            .end_object();
    j.end_array();
    j.key("verdict").begin_object();
    j.key("kind").value(a.verdict.kind).key("why").value(a.why).key("groups").value(a.groups);
    j.key("sections").begin_array();
    for (const Section &s : a.verdict.sections) {
        j.begin_object().key("first").value(s.first).key("last").value(s.last).key("kind").value(s.kind);
        j.key("phase");
        if (s.phase >= 0) j.value(s.phase);
        else j.null();
        j.end_object();
    }
    j.end_array();
    j.end_object();
    const Suggestion &s = a.suggested;
    j.key("suggested").begin_object();
    j.key("found").value(s.found).key("thin").value(s.found && s.thin);
    if (s.found) {
        j.key("gain").value(s.gain).key("threshold").value(s.threshold);
        j.key("low").begin_array().value(s.low.min).value(s.low.max).end_array();
        j.key("high").begin_array().value(s.high.min).value(s.high.max).end_array();
    } else {
        j.key("gain").null().key("threshold").null().key("low").null().key("high").null();
    }
    j.end_object();
    // The crafted pairs behind the verdict, luma only, at gain 12.
    j.key("references").begin_array();
    for (const Reference &r : references)
        j.begin_object()
            .key("frame").value(r.frame)
            .key("pair").value(r.pair)
            .key("crafted").value(r.crafted)
            .end_object();
    j.end_array();
    j.end_object();
    return j.text() + "\n";
}

std::string frames_text(const std::vector<FrameRange> &ranges) {
    std::string text;
    for (const FrameRange &r : ranges) text += std::to_string(r.first) + "-" + std::to_string(r.last) + "\n";
    return text;
}

std::string csv_header() { return "frame,value\n"; }

std::string csv_row(int frame, const std::optional<int> &value) {
    return std::to_string(frame) + "," + (value ? std::to_string(*value) : "") + "\n";
}

std::string svg_plot(const Report &report, const Analysis *analysis) {
    const std::vector<std::optional<int>> &values = report.values;
    const std::vector<int> stops = scan_stops(report);
    int low = 0, high = report.threshold;
    int smallest_positive = 0;
    for (const std::optional<int> &v : values)
        if (v) {
            low = std::min(low, *v);
            high = std::max(high, *v);
            if (*v > 0 && (smallest_positive == 0 || *v < smallest_positive)) smallest_positive = *v;
        }
    // The suggested threshold on this report's scale: at another gain g it is
    // t * 2^(gain - g).
    std::optional<double> suggested;
    std::string suggested_label;
    if (analysis && analysis->suggested.found) {
        const Suggestion &s = analysis->suggested;
        suggested = std::ldexp(double(s.threshold), report.gain - s.gain);
        suggested_label = "suggested: gain " + std::to_string(s.gain) + ", threshold " + std::to_string(s.threshold);
        if (s.gain != report.gain) suggested_label += " (" + number(*suggested) + " at gain " + std::to_string(report.gain) + ")";
    }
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

    const std::string name = xml_escaped(report.clip);
    const std::string title = std::string(STRIPE) + " of each frame against its predecessor: " + name;
    std::string summary = std::to_string(report.width) + "x" + std::to_string(report.height) + ", " +
                          std::to_string(values.size()) + " frames, gain " +
                          std::to_string(report.gain) + ", threshold " +
                          std::to_string(report.threshold) + ": a scan from frame 0 stops at " +
                          std::to_string(stops.size()) + (stops.size() == 1 ? " frame" : " frames");

    if (log) summary += "; values on a logarithmic axis";
    const double total_height = Plot::HEIGHT + 240;  // the plot, then the histogram
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(Plot::WIDTH) +
           "\" height=\"" + number(total_height) + "\" viewBox=\"0 0 " + number(Plot::WIDTH) + " " +
           number(total_height) + "\" font-family=\"sans-serif\">\n";
    svg += "<title>" + title + "</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + number(Plot::LEFT) + "\" y=\"24\" font-size=\"16\" font-weight=\"bold\">" +
           title + "</text>\n";
    svg += "<text x=\"" + number(Plot::LEFT) + "\" y=\"42\" font-size=\"12\" fill=\"#444\">" + summary +
           "</text>\n";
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
        const bool above = v && *v > report.threshold;
        svg += std::string("<circle class=\"") + (above ? "stop" : "end") + "\" cx=\"" +
               number(f.x(n)) + "\" cy=\"" + number(v ? f.y(*v) : bottom) + "\" r=\"" +
               number(radius) + "\"" +
               (above ? " fill=\"#c0392b\"" : " fill=\"white\" stroke=\"#555\" stroke-width=\"1.5\"") +
               "><title>frame " + std::to_string(n) + ": " + (v ? std::to_string(*v) : "no value") +
               (above ? "" : ", the last frame: the scans end here") + "</title></circle>\n";
    }
    svg += "</g>\n";
    histogram(svg, f, values, report.threshold, suggested, suggested_label);
    svg += "</svg>\n";
    return svg;
}

// Measures the clip with the settings given; the table goes out as each frame
// is measured, the plot and the other files once all are.
int run_report(const CommonOptions &common, const ReportOptions &options) {
    // At most one output on standard output; the table goes there unless named.
    const std::pair<const char *, const std::string *> outputs[] = {
        {"--svg", &options.svg}, {"--json", &options.json}, {"--frames", &options.frames},
        {"--select", &options.select}};
    int to_standard_output = options.csv.empty() || names_standard_output(options.csv);
    for (const auto &[name, path] : outputs)
        if (names_standard_output(*path)) {
            if (options.csv.empty())
                throw UsageError(std::string(name) + " " + *path +
                                 " needs --csv FILE: the table goes to standard output");
            if (++to_standard_output > 1)
                throw UsageError("only one of --csv, --svg, --json, --frames and --select can go to "
                                 "standard output");
        }
    Host host(open_one_pass_clip(common.clip), host_options(common));
    // Opened before any work, so that a path that cannot be written fails at once.
    OutputFile csv(options.csv.empty() ? "-" : options.csv);
    std::unique_ptr<OutputFile> files[4];
    for (int i = 0; i < 4; ++i)
        if (!outputs[i].second->empty()) files[i] = std::make_unique<OutputFile>(*outputs[i].second);
    std::unique_ptr<OutputFile> &svg = files[0], &json = files[1], &frames = files[2], &select = files[3];

    ProgressLine line(progress_terminal());
    int failures = 0;
    csv.write(csv_header());
    const Report report = measure_clip(host, options.settings, [&](const Report &r, int n) {
        if (n + 1 < host.frame_count()) stop_if_interrupted(n + 1, host.frame_count());
        csv.write(csv_row(n, r.values[n]));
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
    line.show("report: measuring crafted pairs for reference");
    std::vector<Reference> references;
    const Analysis analysis = analyse_report(host.clip(), host_options(common), report, references);
    line.clear();
    const std::vector<FrameRange> ranges = ranges_of(frames_over(report.values, report.threshold));
    if (svg) svg->write(svg_plot(report, &analysis));
    if (json) json->write(report_json(report, analysis, references));
    if (frames) frames->write(frames_text(ranges));
    if (select) select->write(select_expression(ranges) + "\n");
    // Every file complete before any replaces what its path held.
    finish_all({&csv, svg.get(), json.get(), frames.get(), select.get()});

    // With the table in a file, a summary on standard output.
    bool quiet = csv.is_standard_output();
    for (const auto &file : files) quiet = quiet || (file && file->is_standard_output());
    if (!quiet) {
        const std::vector<int> stops = scan_stops(report);
        std::printf("%s: %d frames of %dx%d\n", report.clip.c_str(), host.frame_count(),
                    report.width, report.height);
        // A line a person reads: the first hundred stops of many, and the count.
        constexpr size_t SHOWN = 100;
        std::string list;
        if (stops.size() <= SHOWN) {
            list = stops_text(stops, last_stop_is_end(report, stops));
        } else {
            list = stops_text(std::vector<int>(stops.begin(), stops.begin() + SHOWN), false) + " ... (" +
                   std::to_string(stops.size()) + " in all; --json and --frames list them)";
        }
        std::printf("stops at threshold %d, gain %d: %s\n", report.threshold, report.gain, list.c_str());
        std::fputs(summary_text(analysis).c_str(), stdout);
        std::printf("table: %s\n", options.csv.c_str());
        const char *labels[] = {"plot", "json", "frames", "select"};
        for (int i = 0; i < 4; ++i)
            if (files[i]) std::printf("%s: %s\n", labels[i], outputs[i].second->c_str());
        check_standard_output();
    }
    print_clip_warning(host.clip());
    return failures ? EXIT_PLUGIN_FAILED : EXIT_DONE;
}
