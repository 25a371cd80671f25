#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "host/system/interrupt.h"
#include "host/outputs/output_file.h"
#include "host/commands/progress_line.h"
#include "host/answers/reference.h"
#include "host/commands/report.h"
#include "host/outputs/standard_output.h"

Report measure_clip(Host &host, const ScanOptions &settings,
                    const std::function<void(const Report &report, int frame)> &after_frame,
                    CraftedPairs *crafted) {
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
        if (crafted) crafted->frame_shown(host, n, report.fine.back());
        if (after_frame) after_frame(report, n);
    }
    // The slider back where it was set (the descriptor's 0 lies below the
    // slider's range, where the slider cannot go back to: it stays at 12).
    if (report.gain != FINE_GAIN && report.gain >= 1) host.set_track(1, report.gain);
    return report;
}

ClipAnswer answer_clip(Host &host, const HostOptions &options, const ScanOptions &settings,
                       const std::function<void(const Report &report, int frame)> &after_frame) {
    ClipAnswer answer;
    CraftedPairs crafted(host.clip().width(), host.clip().height(), options);
    answer.report = measure_clip(host, settings, [&](const Report &r, int n) {
        if (n > 0 && !r.values[n]) answer.failed.push_back(n);
        if (after_frame) after_frame(r, n);
    }, &crafted);
    answer.references = crafted.references();
    answer.analysis = analyse(answer.report.fine, answer.references);
    // An interrupt once the last frame is measured still ends the run, before any file is complete.
    stop_if_interrupted(host.frame_count(), host.frame_count(), host.clip().one_pass());
    return answer;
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
    csv.write(csv_header());
    const ClipAnswer answer = answer_clip(host, host_options(common), options.settings, [&](const Report &r, int n) {
        if (n + 1 < host.frame_count()) stop_if_interrupted(n + 1, host.frame_count(), host.clip().one_pass());
        csv.write(csv_row(n, r.values[n]));
        if (n > 0 && !r.values[n]) {
            line.clear();
            std::fprintf(stderr, "velthane-host: frame %d: the plug-in reported failure\n", n);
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
    const Report &report = answer.report;
    const Analysis &analysis = answer.analysis;
    const std::vector<Reference> &references = answer.references;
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
    return answer.failed.empty() ? EXIT_DONE : EXIT_PLUGIN_FAILED;
}
