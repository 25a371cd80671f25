#include <windows.h>

#include <algorithm>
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
    Host host(open_one_pass_clip(common), host_options(common));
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
        if (n + 1 < host.frame_count()) stop_if_interrupted(n + 1, host.frame_count(), host.clip().one_pass());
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
    // The crafted pairs' session and frames need room beside this one's: at
    // 2^26 pixels an image is 384 MiB, and a 32-bit process holds few of them.
    host.release_images();
    const Analysis analysis = analyse_report(host.clip(), host_options(common), report, references);
    line.clear();
    // An interrupt after the last frame, while the crafted pairs were measured, still ends the run.
    stop_if_interrupted(host.frame_count(), host.frame_count(), host.clip().one_pass());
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
        Printing printing;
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
