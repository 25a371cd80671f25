// The report command's pieces: every frame's value measured through a session,
// the verdict, and the texts written from them (the plot: host/answers/plot.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/answers/analysis.h"
#include "host/answers/plot.h"
#include "host/answers/report_model.h"
#include "host/commands/commands.h"

// Sets the controls as scan does, then shows every frame in turn at gain 12
// and reads the value from the settings window's title; the values at the
// gain set are derived from those. after_frame, when given, runs after each
// frame with the report so far.
Report measure_clip(Host &host, const ScanOptions &settings,
                    const std::function<void(const Report &report, int frame)> &after_frame = {});

// The verdict, the sections and the suggested sliders for the report's
// values, with crafted pairs measured through the plug-in (host/answers/reference.h)
// when the clip can be read again; references receives them.
Analysis analyse_report(Clip &clip, const HostOptions &options, const Report &report,
                        std::vector<Reference> &references);

// The words for the analysis's decisions, as the summary and the JSON give them.
const char *kind_name(Kind kind);
const char *verdict_name(VerdictKind kind);
const char *groups_name(Groups groups);
const char *cadence_name(Cadence cadence);  // "3:2", "2:3:3:2"; "" for none
// "0-59 pulldown phase 2", "0-59 pulldown 2:3:3:2 phase 1".
std::string section_text(const Section &section);
// One line: how the verdict was reached, or why it could not be.
std::string why_text(const Analysis &analysis);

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

