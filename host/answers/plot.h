// The report's plot.
#pragma once

#include <string>

#include "host/answers/analysis.h"
#include "host/answers/report_model.h"

// A plot of the values over the clip as an SVG document (UTF-8): the values,
// the threshold line, the frames a scan stops at, axes labelled frame and value;
// with an analysis, also the suggested threshold where it is at the report's gain.
std::string svg_plot(const Report &report, const Analysis *analysis = nullptr);
