// The report for programs.
#pragma once

#include <string>
#include <vector>

#include "host/answers/analysis.h"
#include "host/answers/report_model.h"

// The report as one JSON object (UTF-8): clip, settings, values, over,
// ranges, stops, verdict, suggested, references.
std::string report_json(const Report &report, const Analysis &analysis,
                        const std::vector<Reference> &references);
