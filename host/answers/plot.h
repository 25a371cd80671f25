// The report's plot.
#pragma once

#include <string>
#include <vector>

#include "host/answers/analysis.h"
#include "host/answers/report_model.h"

// A plot of the values over the clip as an SVG document (UTF-8): the values,
// the threshold line, the frames a scan stops at, axes labelled frame and value.
// With an analysis that suggests sliders (and the report's gain-12 values), all
// of it at those sliders, the run's own threshold beside; with an analysis,
// the verdict's sections shaded and named behind the values. combed: the
// frames whose own fields show two moments, in order, marked along the bottom.
std::string svg_plot(const Report &report, const Analysis *analysis = nullptr, const std::vector<int> &combed = {});
