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

std::string range_text(const ValueRange &r) {
    return r.min == r.max ? std::to_string(r.min) : std::to_string(r.min) + "-" + std::to_string(r.max);
}

std::string frames_text(const FrameRange &r) {
    return r.first == r.last ? "frame " + std::to_string(r.first)
                             : "frames " + std::to_string(r.first) + "-" + std::to_string(r.last);
}

std::string count_text(int n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

const char *kind_name(Kind kind) {
    switch (kind) {
    case Kind::progressive: return "progressive";
    case Kind::pulldown: return "pulldown";
    case Kind::combed: return "combed";
    }
    return "";
}

const char *verdict_name(VerdictKind kind) {
    switch (kind) {
    case VerdictKind::undecided: return "undecided";
    case VerdictKind::progressive: return "progressive";
    case VerdictKind::pulldown: return "pulldown";
    case VerdictKind::combed: return "combed";
    case VerdictKind::mixed: return "mixed";
    }
    return "";
}

const char *groups_name(Groups groups) {
    switch (groups) {
    case Groups::none: return "none";
    case Groups::undecided: return "undecided";
    case Groups::even: return "even";
    case Groups::uneven: return "uneven";
    case Groups::split: return "split";
    }
    return "";
}

const char *cadence_name(Cadence cadence) {
    switch (cadence) {
    case Cadence::none: return "";
    case Cadence::three_two: return "3:2";
    case Cadence::two_three_three_two: return "2:3:3:2";
    }
    return "";
}

std::string section_text(const Section &s) {
    std::string text = std::to_string(s.first) + "-" + std::to_string(s.last) + " " + kind_name(s.kind);
    if (s.cadence == Cadence::two_three_three_two) text += " 2:3:3:2";
    if (s.phase >= 0) text += " phase " + std::to_string(s.phase);
    return text;
}

std::string why_text(const Analysis &a) {
    const Why &w = a.why;
    const std::string told = count_text(w.even, "says", "say") + " even, " + std::to_string(w.uneven) + " uneven";
    switch (w.basis) {
    case Basis::nothing_measured: return "no frame has a value";
    case Basis::still: return "nothing moves: every value is near 0";
    case Basis::one_pass:
        return frames_text(w.frames) + " keep no cadence, and a clip read in one pass has no crafted pairs to tell "
               "whether they pair evenly or unevenly";
    case Basis::too_few_references:
        return frames_text(w.frames) + " keep no cadence, and only " + std::to_string(w.even + w.uneven) +
               " of their crafted pairs tell how their fields pair (" + std::to_string(3) + " needed)";
    case Basis::references_disagree:
        return frames_text(w.frames) + " keep no cadence, and their crafted pairs disagree: " + told;
    case Basis::cadence_contradicted:
        return frames_text(w.frames) + " keep a pulldown cadence in their values, but " + std::to_string(w.against) +
               " of their " + std::to_string(w.even + w.uneven) + " crafted pairs say otherwise";
    case Basis::decided: break;
    }
    std::string text = w.cadence ? "the values keep a pulldown cadence" : "the values keep no cadence";
    const int told_count = w.even + w.uneven;
    if (told_count == 0) return text + "; no crafted pair tells how the fields pair";
    return text + "; " + std::to_string(told_count - w.against) + " of " + std::to_string(told_count) +
           " crafted pairs agree with the frames' labels";
}

std::string summary_text(const Analysis &a) {
    std::string text = std::string("verdict: ") + verdict_name(a.verdict.kind);
    const std::vector<Section> &sections = a.verdict.sections;
    const Suggestion &s = a.suggested;
    if (a.verdict.kind == VerdictKind::pulldown && sections.size() == 1) {
        const bool two = sections.front().cadence == Cadence::two_three_three_two;
        text += ", phase " + std::to_string(sections.front().phase) + " (" + cadence_name(sections.front().cadence) +
                " pulldown: from frame n mod 5 = " + std::to_string(sections.front().phase) + ", " +
                (two ? "two" : "three") + " frames of every five over)";
    } else if (a.verdict.kind == VerdictKind::progressive && s.found && s.wrong_stops == 0 && a.unlike.empty()) {
        text += " (no frame over)";
    } else if (a.verdict.kind == VerdictKind::combed && s.found && s.missed == 0 && a.unlike.empty()) {
        text += " (every frame over, as interlaced video is)";
    }
    text += ": " + why_text(a) + "\n";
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
    if (!a.unlike.empty()) {
        constexpr size_t SHOWN = 20;
        text += "unlike their section (by their crafted pairs):";
        for (size_t i = 0; i < a.unlike.size() && i < SHOWN; ++i) {
            const int n = a.unlike[i];
            text += " " + std::to_string(n) + (a.uneven[size_t(n)] && *a.uneven[size_t(n)] ? " uneven" : " even");
            if (i + 1 < a.unlike.size() && i + 1 < SHOWN) text += ",";
        }
        if (a.unlike.size() > SHOWN) text += ", ... (" + std::to_string(a.unlike.size() - SHOWN) + " more)";
        text += "\n";
    }
    if (s.found) {
        const bool parted = s.wrong_stops == 0 && s.missed == 0;
        text += "suggested: gain " + std::to_string(s.gain) + ", threshold " + std::to_string(s.threshold) + " (" +
                (s.has_low ? "even pairs " + range_text(s.low) : std::string("no even pair")) + ", " +
                (s.has_high ? "uneven pairs " + range_text(s.high) : std::string("no uneven pair")) + " at that gain";
        if (parted && s.has_low && s.has_high)
            text += ": the threshold is " + std::to_string(s.threshold - s.low.max) + " above the one group and " +
                    std::to_string(s.high.min - s.threshold) + " below the other";
        if (s.thin) text += "; a thin margin: the values just under and just over it are less than 1.5 times or three steps apart";
        text += "; expected wrong stops: " + std::to_string(s.wrong_stops);
        if (s.missed) text += ", and " + count_text(s.missed, "uneven pair", "uneven pairs") + " under it";
        text += ")\n";
    } else if (a.groups == Groups::undecided || a.groups == Groups::none || a.why.basis == Basis::still) {
        text += "suggested: none: " + why_text(a) + "\n";
    } else {
        text += "suggested: none: no threshold within the slider\n";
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
    j.key("kind").value(verdict_name(a.verdict.kind)).key("why").value(why_text(a));
    j.key("groups").value(groups_name(a.groups));
    j.key("sections").begin_array();
    for (const Section &s : a.verdict.sections) {
        j.begin_object().key("first").value(s.first).key("last").value(s.last).key("kind").value(kind_name(s.kind));
        j.key("phase");
        if (s.phase >= 0) j.value(s.phase);
        else j.null();
        j.key("cadence");
        if (s.kind == Kind::pulldown) j.value(cadence_name(s.cadence));
        else j.null();
        j.end_object();
    }
    j.end_array();
    // The verdict's label of each frame: true where it pairs unevenly; null without one.
    j.key("labels").begin_array();
    for (const std::optional<bool> &u : a.uneven) {
        if (u) j.value(*u);
        else j.null();
    }
    j.end_array();
    j.key("unlike").begin_array();
    for (int n : a.unlike) j.value(n);
    j.end_array();
    j.end_object();
    const Suggestion &s = a.suggested;
    j.key("suggested").begin_object();
    j.key("found").value(s.found).key("thin").value(s.found && s.thin);
    if (s.found) {
        j.key("gain").value(s.gain).key("threshold").value(s.threshold);
        j.key("low");
        if (s.has_low) j.begin_array().value(s.low.min).value(s.low.max).end_array();
        else j.null();
        j.key("high");
        if (s.has_high) j.begin_array().value(s.high.min).value(s.high.max).end_array();
        else j.null();
        j.key("wrong_stops").value(s.wrong_stops).key("missed").value(s.missed);
    } else {
        j.key("gain").null().key("threshold").null().key("low").null().key("high").null();
        j.key("wrong_stops").null().key("missed").null();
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
