// The report's texts for people and spreadsheets: the analysis's decisions
// in words, the summary, the frames over the threshold, the table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/answers/analysis.h"

// The words for the analysis's decisions, as the summary and the JSON give them.
const char *kind_name(Kind kind);
const char *verdict_name(VerdictKind kind);
const char *groups_name(Groups groups);
const char *cadence_name(Cadence cadence);  // "3:2", "2:3:3:2"; "" for none
const char *field_order_name(FieldOrder order);  // "top first", "bottom first", "unknown"
// A line for clips with combed or pulldown sections, "" for others: their
// field order, one for all or section by section, and the repeated fields.
std::string field_order_text(const Analysis &analysis);
// "0-59 pulldown phase 2", "0-59 pulldown 2:3:3:2 phase 1".
std::string section_text(const Section &section);
// One line: how the verdict was reached, or why it could not be.
std::string why_text(const Analysis &analysis);

// Runs of frames as a person reads them, "50-51, 120"; of more than shown
// runs the first ones and "... (N more)".
std::string runs_text(const std::vector<FrameRange> &ranges, size_t shown);

// What the clip is and what it needs, in one line: "progressive, 3 combed
// frames: 50-51, 120: fix these frames", "pulldown 3:2, phase 2: inverse
// telecine, phase 2 (24 combed frames, two in every five)", "combed:
// deinterlace (59 combed frames)", "progressive: nothing to do", a mixed
// clip's sections each with its own, "undecided: ..." with the reason.
std::string answer_text(const Analysis &analysis);
// Whether that line names every combed frame (none, or a progressive clip's few).
bool answer_names_every_run(const Analysis &analysis);

// A few lines a person reads at a glance: the verdict and what the clip
// needs, how it was reached, the sections (the first few of many) and the
// suggested sliders.
std::string summary_text(const Analysis &analysis);

// Frames as ranges, one "first-last" a line.
std::string frames_text(const std::vector<FrameRange> &ranges);

// The table: a header line "frame,value", then one line per frame, the value
// empty where there is none.
std::string csv_header();
std::string csv_row(int frame, const std::optional<int> &value);

