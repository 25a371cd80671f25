// The report command's pieces: every frame's value, the frames a scan stops
// at, and the table and the plot written from them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/answers/analysis.h"
#include "host/commands/commands.h"

struct Report {
    std::string clip;  // the clip's name, as given on the command line
    int width = 0, height = 0;
    int threshold = 0, gain = 0;  // the sliders as the plug-in read them
    bool send_events = true;      // the check box
    // Each frame's value against its predecessor at the gain above; none where
    // the plug-in reported failure, as it does at frame 0, which has no predecessor.
    std::vector<std::optional<int>> values;
    // The same at gain 12, the finest scale, from which the values above are
    // derived exactly (host/answers/analysis.h); what the analysis works on.
    std::vector<std::optional<int>> fine;
};

// Sets the controls as scan does, then shows every frame in turn at gain 12
// and reads the value from the settings window's title; the values at the
// gain set are derived from those. after_frame, when given, runs after each
// frame with the report so far.
Report measure_clip(Host &host, const ScanOptions &settings,
                    const std::function<void(const Report &report, int frame)> &after_frame = {});

// What `scan` reports as stops: from frame 0, each scan stops at the next
// frame whose value exceeds the threshold, or at the last frame, and the scans
// go on until the last frame. So every frame after 0 above the threshold, and
// the last frame; none for a clip of fewer than two frames.
std::vector<int> scan_stops(const Report &report);

// Whether a scan's last stop is only the clip's end: its last frame, with no
// value over the threshold.
bool last_stop_is_end(const Report &report, const std::vector<int> &stops);

// The stops as scan lists them: "2 3 4 59 (end)", "none" for none.
std::string stops_text(const std::vector<int> &stops, bool last_is_end);

// The verdict, the sections and the suggested sliders for the report's
// values, with crafted pairs measured through the plug-in (host/answers/reference.h)
// when the clip can be read again; references receives them.
Analysis analyse_report(Clip &clip, const HostOptions &options, const Report &report,
                        std::vector<Reference> &references);

// A few lines a person reads at a glance: the verdict, the sections (the
// first few of many) and the suggested sliders.
std::string summary_text(const Analysis &analysis);

// The report as one JSON object (UTF-8): clip, settings, values, over,
// ranges, stops, verdict, suggested, references.
std::string report_json(const Report &report, const Analysis &analysis,
                        const std::vector<Reference> &references);

// The frames over the threshold as ranges, one "first-last" a line.
std::string frames_text(const std::vector<FrameRange> &ranges);

// The table: a header line "frame,value", then one line per frame, the value
// empty where there is none.
std::string csv_header();
std::string csv_row(int frame, const std::optional<int> &value);

// A plot of the values over the clip as an SVG document (UTF-8): the values,
// the threshold line, the frames a scan stops at, axes labelled frame and value;
// with an analysis, also the suggested threshold where it is at the report's gain.
std::string svg_plot(const Report &report, const Analysis *analysis = nullptr);
