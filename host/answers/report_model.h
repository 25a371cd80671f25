// A clip's report: every frame's value as the plug-in showed it, and the
// frames a scan from frame 0 stops at.
#pragma once

#include <optional>
#include <string>
#include <vector>

// 縞, the plug-in's word for its value, in UTF-8: what the report's texts call it.
constexpr char STRIPE[] = "\xE7\xB8\x9E";

struct Report {
    std::string clip;  // the clip's name, as given on the command line
    int width = 0, height = 0;
    int threshold = 0, gain = 0;  // the sliders as the plug-in read them
    bool send_events = true;      // the check box
    // The sliders above are the verdict's suggestion (auto), not those the
    // clip was measured at; the values below are at the suggested gain.
    bool suggested = false;
    // Each frame's value against its predecessor at the gain above; none where
    // the plug-in reported failure, as it does at frame 0, which has no predecessor.
    std::vector<std::optional<int>> values;
    // The same at gain 12, the finest scale, from which the values above are
    // derived exactly (host/answers/analysis.h); what the analysis works on.
    std::vector<std::optional<int>> fine;
};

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
