#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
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

bool apply_suggestion(Report &report, const ScanOptions &settings, const Analysis &analysis,
                      const std::vector<Reference> &references, std::FILE *err) {
    if (!settings.threshold_auto && !settings.gain_auto) return true;
    // A gain given as a number keeps it; else both sliders are the suggestion.
    const Suggestion s = settings.gain && !settings.gain_auto
                             ? suggest_at_gain(report.fine, references, analysis, *settings.gain)
                             : analysis.suggested;
    if (!s.found) {
        if (err)
            std::fprintf(err, "velthane-host: %s: no suggested sliders (%s), so auto stays at threshold %d, gain %d\n",
                     report.clip.c_str(), why_text(analysis).c_str(), report.threshold, report.gain);
        return false;
    }
    report.threshold = s.threshold;
    report.gain = s.gain;
    report.values = values_at_gain(report.fine, s.gain);
    report.suggested = true;
    return true;
}

bool needs_verdict(const ScanOptions &settings) {
    return !settings.threshold || settings.threshold_auto || settings.gain_auto;
}

ClipAnswer answer_clip(Host &host, const ScanOptions &settings, bool verdict,
                       const std::function<void(const Report &report, int frame)> &after_frame,
                       std::FILE *err) {
    ClipAnswer answer;
    answer.verdict = verdict || needs_verdict(settings);
    std::unique_ptr<CraftedPairs> crafted;
    if (answer.verdict)
        crafted = std::make_unique<CraftedPairs>(host.clip().width(), host.clip().height(),
                                                 [&host](const PIXEL_YC *image) { host.release_image(image); });
    answer.report = measure_clip(host, settings, [&](const Report &r, int n) {
        if (n > 0 && !r.values[n]) answer.failed.push_back(n);
        if (after_frame) after_frame(r, n);
    }, crafted.get());
    if (crafted) {
        answer.references = crafted->references();
        answer.analysis = analyse(answer.report.fine, answer.references);
    }
    // An interrupt once the last frame is measured still ends the run, before any file is complete.
    stop_if_interrupted(host.frame_count(), host.frame_count(), host.clip().one_pass());
    if (answer.verdict)
        answer.answered = apply_suggestion(answer.report, settings, answer.analysis, answer.references, err);
    return answer;
}

// Measures the clip with the settings given; the table goes out as each frame
// is measured (with a slider auto, once the suggestion is known), the plot
// and the other files once all are.
int run_report(const CommonOptions &common, const ReportOptions &options) {
    // At most one output on standard output; the table goes there unless named.
    const std::pair<const char *, const std::string *> outputs[] = {
        {"--svg", &options.svg},         {"--json", &options.json},
        {"--frames", &options.frames},   {"--select", &options.select},
        {"--over-frames", &options.over_frames}, {"--over-select", &options.over_select}};
    constexpr int OUTPUTS = int(std::size(outputs));
    int to_standard_output = options.csv.empty() || names_standard_output(options.csv);
    for (const auto &[name, path] : outputs)
        if (names_standard_output(*path)) {
            if (options.csv.empty())
                throw UsageError(std::string(name) + " " + *path +
                                 " needs --csv FILE: the table goes to standard output");
            if (++to_standard_output > 1)
                throw UsageError("only one of --csv, --svg, --json, --frames, --select, --over-frames and "
                                 "--over-select can go to standard output");
        }
    Host host(open_one_pass_clip(common), host_options(common));
    // Opened before any work, so that a path that cannot be written fails at once.
    OutputFile csv(options.csv.empty() ? "-" : options.csv);
    std::unique_ptr<OutputFile> files[OUTPUTS];
    for (int i = 0; i < OUTPUTS; ++i)
        if (!outputs[i].second->empty()) files[i] = std::make_unique<OutputFile>(*outputs[i].second);
    std::unique_ptr<OutputFile> &svg = files[0], &json = files[1], &frames = files[2], &select = files[3],
                                &over_frames = files[4], &over_select = files[5];
    // With a slider auto the values are known at the gain used only at the end.
    const bool suggested = options.settings.threshold_auto || options.settings.gain_auto;

    ProgressLine line(progress_terminal());
    csv.write(csv_header());
    ClipAnswer answer = answer_clip(host, options.settings, true, [&](const Report &r, int n) {
        if (n + 1 < host.frame_count()) stop_if_interrupted(n + 1, host.frame_count(), host.clip().one_pass());
        if (!suggested) csv.write(csv_row(n, r.values[n]));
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
        // Cleared before a line about the suggestion can follow.
        if (n == host.frame_count() - 1) line.clear();
    }, stderr);
    line.clear();
    const Report &report = answer.report;
    const Analysis &analysis = answer.analysis;
    const std::vector<Reference> &references = answer.references;
    bool answered = answer.answered;
    if (suggested)
        for (int n = 0; n < int(report.values.size()); ++n) csv.write(csv_row(n, report.values[size_t(n)]));
    const std::vector<FrameRange> over = ranges_of(frames_over(report.values, report.threshold));
    const std::vector<FrameRange> combed = ranges_of(frames_labelled(analysis.combed));
    if (svg) svg->write(svg_plot(report, &analysis, frames_labelled(analysis.combed)));
    if (json) json->write(report_json(report, analysis, references));
    if (frames) frames->write(frames_text(combed));
    if (select) select->write(select_expression(combed) + "\n");
    if (over_frames) over_frames->write(frames_text(over));
    if (over_select) over_select->write(select_expression(over) + "\n");
    // Every file complete before any replaces what its path held.
    finish_all({&csv, svg.get(), json.get(), frames.get(), select.get(), over_frames.get(), over_select.get()});
    // No verdict: the combed frames asked for are not known, whatever the files say.
    if ((frames || select) && analysis.verdict.kind == VerdictKind::undecided) {
        std::fprintf(stderr,
                     "velthane-host: %s: undecided, so --frames and --select name no frame (--over-frames and "
                     "--over-select give the frames over the threshold)\n",
                     report.clip.c_str());
        answered = false;
    }

    // With the table and every other output in files, the summary on
    // standard output; else the verdict's lines on standard error.
    bool quiet = csv.is_standard_output();
    for (const auto &file : files) quiet = quiet || (file && file->is_standard_output());
    if (quiet) {
        std::fputs(summary_text(analysis).c_str(), stderr);
    } else {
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
                   std::to_string(stops.size()) + " in all; --json and --over-frames list them)";
        }
        std::printf("stops at threshold %d, gain %d%s: %s\n", report.threshold, report.gain,
                    report.suggested ? " (suggested)" : "", list.c_str());
        std::fputs(summary_text(analysis).c_str(), stdout);
        std::printf("table: %s\n", options.csv.c_str());
        const char *labels[] = {"plot", "json", "frames", "select", "over-frames", "over-select"};
        for (int i = 0; i < OUTPUTS; ++i)
            if (files[i]) std::printf("%s: %s\n", labels[i], outputs[i].second->c_str());
        check_standard_output();
    }
    print_clip_warning(host.clip());
    if (!answer.failed.empty()) return EXIT_PLUGIN_FAILED;
    return answered ? EXIT_DONE : EXIT_UNDECIDED;
}
