// The report command's pieces: every frame's value, the frames a scan stops
// at, and the table and the plot written from them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/commands.h"

struct Report {
    std::string clip;  // the clip's name, as given on the command line
    int width = 0, height = 0;
    int threshold = 0, gain = 0;  // the sliders as the plug-in read them
    // Each frame's value against its predecessor; none where the plug-in
    // reported failure, as it does at frame 0, which has no predecessor.
    std::vector<std::optional<int>> values;
};

// Sets the controls as scan does, then shows every frame in turn and reads the
// value from the settings window's title. after_frame, when given, runs after
// each frame with the report so far.
Report measure_clip(Host &host, const ScanOptions &settings,
                    const std::function<void(const Report &report, int frame)> &after_frame = {});

// What `scan` reports as stops: from frame 0, each scan stops at the next
// frame whose value exceeds the threshold, or at the last frame, and the scans
// go on until the last frame. So every frame after 0 above the threshold, and
// the last frame; none for a clip of fewer than two frames.
std::vector<int> scan_stops(const Report &report);

// The table: a header line "frame,value", then one line per frame, the value
// empty where there is none.
std::string csv_header();
std::string csv_row(int frame, const std::optional<int> &value);

// A plot of the values over the clip as an SVG document (UTF-8): the values,
// the threshold line, the frames a scan stops at, axes labelled frame and value.
std::string svg_plot(const Report &report);
