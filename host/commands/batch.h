// report and check on many clips in one run: one line per clip (or one JSON
// object per line), outputs per clip named from a pattern, sessions in
// parallel, the exit code of the worst clip.
#pragma once

#include <string>
#include <vector>

#include "host/commands/commands.h"

struct BatchOptions {
    std::vector<std::string> clips;  // in the order given; each a path, "-" for standard input
    int jobs = 0;                    // clips measured at once; 0: as many as the machine and memory allow
};

// report on every clip: each output option a pattern (output_path) or none;
// --json - gives one JSON object per clip on standard output, in place of
// the lines. Exit code: the worst clip's, as report gives it for one.
int run_report_batch(const CommonOptions &common, const ReportOptions &options, const BatchOptions &batch);
// check on every clip: the lines, and the worst clip's exit code as check gives it.
int run_check_batch(const CommonOptions &common, const ScanOptions &options, const BatchOptions &batch);

// The name of a clip in output paths: its file's name without the last
// extension ("movie" for dir/movie.mkv); "stdin" for standard input.
std::string clip_stem(const std::string &clip_name);

// The output path of a clip for an option's value: "{name}" replaced by the
// clip's stem, anywhere in it (out/{name}.csv, {name}/plot.svg); a folder
// (a path ending in a slash, or an existing folder) gets STEM + extension
// inside it (out/ gives out/movie.csv for ".csv"); any other path as it is.
std::string output_path(const std::string &pattern, const std::string &stem, const std::string &extension);
