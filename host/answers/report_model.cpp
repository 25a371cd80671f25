/*
 * Works out a scan's stops from the values and the threshold: scan_stops lists them,
 * last_stop_is_end judges the final one, and stops_text prints both results.
 */
#include "host/answers/report_model.h"

std::vector<int> scan_stops(const Report &report) {
    std::vector<int> stops;
    const int frames = int(report.values.size());
    // A value equal to the threshold is no stop. At threshold 10, values none, 12, 10, 3 stop at 1
    // and 3.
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
