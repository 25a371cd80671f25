// The report command's pieces: every frame's value measured through a session,
// and the verdict; the texts written from them are host/answers/report_text.h,
// report_json.h and plot.h.
#pragma once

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

// What report and check answer for one clip.
struct ClipAnswer {
    Report report;
    Analysis analysis;
    std::vector<Reference> references;
    std::vector<int> failed;  // frames after 0 where the plug-in reported failure
};

// One clip through its session: every frame measured (after_frame as for
// measure_clip) with its crafted pairs, and the verdict. An interrupt once
// the last frame is measured still ends the run.
ClipAnswer answer_clip(Host &host, const HostOptions &options, const ScanOptions &settings,
                       const std::function<void(const Report &report, int frame)> &after_frame);

// check's exit code for a clip measured without a failure of the plug-in:
// EXIT_CHECK_CLEAN or EXIT_CHECK_OVER.
int check_code(const Report &report);
