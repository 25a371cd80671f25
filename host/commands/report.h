// The report command's pieces: every frame's value measured through a session,
// and the verdict; the texts written from them are host/answers/report_text.h,
// report_json.h and plot.h.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/answers/analysis.h"
#include "host/answers/plot.h"
#include "host/answers/report_json.h"
#include "host/answers/report_model.h"
#include "host/answers/report_text.h"
#include "host/commands/commands.h"

class CraftedPairs;

// Sets the controls as scan does, then shows every frame in turn at gain 12
// and reads the value from the settings window's title; the values at the
// gain set are derived from those. crafted, when given, measures the crafted
// pairs of the frames its picker picks as each is shown
// (host/answers/reference.h). after_frame, when given, runs after each frame
// with the report so far.
Report measure_clip(Host &host, const ScanOptions &settings,
                    const std::function<void(const Report &report, int frame)> &after_frame = {},
                    CraftedPairs *crafted = nullptr);

// For a slider set to auto: the report's threshold and gain become the
// suggestion (a gain given as a number stays, with the threshold suggested
// for it) and its values those at that gain. Without a suggestion the report
// stays as measured, a line says so on err, and the result is false.
bool apply_suggestion(Report &report, const ScanOptions &settings, const Analysis &analysis,
                      const std::vector<Reference> &references, std::FILE *err);
