// The stand-in host's commands, as the command line runs them.
#pragma once

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/session/host.h"

// Exit codes of every command.
constexpr int EXIT_DONE = 0;
constexpr int EXIT_PLUGIN_FAILED = 1;  // the plug-in reported failure where it should not
constexpr int EXIT_BAD_INPUT = 2;      // bad usage, an unreadable clip or module, an unwritable file

struct CommonOptions {
    std::vector<std::string> clips;  // as given on the command line
    std::string clip;    // the one clip of a command; empty: the built-in sample clip
    std::string name;    // the clip's name in outputs and messages; empty: its path
    std::string module;  // empty: velthane.auf beside the program
    int pitch = 0;       // row pitch handed to the plug-in; 0: the clip's width
    int read_ahead = READ_AHEAD_AUTO;  // frames read ahead on worker threads; 0: none
    bool timings = false;  // where the time went, on standard error at the end
};

// The session the command line asks for.
inline HostOptions host_options(const CommonOptions &options) {
    HostOptions host;
    host.module_path = options.module;
    host.pitch = options.pitch;
    host.read_ahead = options.read_ahead;
    host.timings = options.timings;
    host.record = false;
    return host;
}

// The clip for a command that needs its length before it starts (scan, gui):
// a stream is copied to a temporary file first, with a progress line on
// standard error when it is a terminal.
std::unique_ptr<Clip> open_spooled_clip(const CommonOptions &options);

// The clip for a command that goes through the frames once, in order (measure,
// report, check): a stream is measured as it arrives, in one pass.
std::unique_ptr<Clip> open_one_pass_clip(const CommonOptions &options);

// The name a clip of a batch goes by: its path, or for a file that
// ./velthane decodes through ffmpeg, that file's; "<stdin>" for "-".
std::string batch_clip_name(const std::string &clip);

// A name the host can use as a file, or UsageError before any work: what
// says which option or input it is.
void check_name(const std::string &what, const std::string &path);

// Shows every frame in turn and prints its title.
int run_measure(const CommonOptions &options);

// The controls the scan command sets, as a user would, before it starts.
struct ScanOptions {
    std::optional<int> threshold;  // slider 0; unset: the descriptor's default
    std::optional<int> gain;       // slider 1; unset: the descriptor's default
    bool send_events = true;       // the check box
    std::string dump;              // scan: a directory for pictures of each stop; empty: none
    // report and check: `auto`, the suggested slider, in the same run; a
    // slider given a number keeps it and the other is suggested for it.
    bool threshold_auto = false, gain_auto = false;
};

// Sets the controls as a user would: the sliders and the check box given.
void set_controls(Host &host, const ScanOptions &options);

// From frame 0, presses Down in the settings window again and again until a
// scan reaches the clip's last frame, printing each stop and then the list.
// Progress titles go to standard error when it is a terminal. With a dump
// directory (created if missing), each stop and the frame before it are
// written there as PNG files.
int run_scan(const CommonOptions &common, const ScanOptions &options);

// The same in a session already open: output to out, and the titles shown
// while a scan runs on one updating line on progress (none when null).
int scan_to_end(Host &host, const ScanOptions &options, std::FILE *out, std::FILE *progress);

struct ReportOptions {
    ScanOptions settings;  // the controls, set as scan sets them (no dump)
    std::string csv;       // the table; empty or "-": standard output
    std::string svg;       // the plot; empty: none, "-": standard output
    std::string json;      // everything as one JSON object; empty: none, "-": standard output
    std::string frames;    // the combed frames, "first-last" a line; empty: none
    std::string select;    // an ffmpeg select expression for those frames; empty: none
    std::string over_frames;  // the frames over the threshold, "first-last" a line; empty: none
    std::string over_select;  // an ffmpeg select expression for those frames; empty: none
};

// Measures every frame with the controls set as given and writes each value
// as a line of CSV as it goes, then, if asked, a plot marking the frames that
// scan would stop at. Progress on standard error when it is a terminal.
int run_report(const CommonOptions &common, const ReportOptions &options);

// Exit codes of check: no combed frame (with --threshold: no frame over it),
// some (their ranges printed); trouble is EXIT_BAD_INPUT, as cmp and diff
// have it; no verdict, so no telling which frames are combed, EXIT_UNDECIDED
// (also report's, when --frames or --select asked for them).
constexpr int EXIT_CHECK_CLEAN = 0;
constexpr int EXIT_CHECK_OVER = 1;
constexpr int EXIT_UNDECIDED = 3;

// Measures every frame and tells, by its exit code, whether any frame is
// combed, or with a threshold given (a number or auto), whether any is over
// it; a failure of the plug-in on a frame other than 0 is trouble
// (EXIT_BAD_INPUT).
int run_check(const CommonOptions &common, const ScanOptions &options);
// The same in a session already open: the answer to out, a failure of the
// plug-in to err, progress on one updating line on progress (none when null).
int check_clip(Host &host, const ScanOptions &options, std::FILE *out, std::FILE *err, std::FILE *progress);

struct GuiOptions {
    ScanOptions settings;    // the controls, set as scan sets them (no dump)
    std::vector<int> keys;   // virtual keys pressed and released in the settings window at start
    std::string screenshot;  // a PNG of the two windows once they have painted; empty: none
};

// The session on the desktop: the main window shows the current frame, its
// number and the plug-in's title beside the settings window, until the main
// window is closed; the Z key toggles a 1:1 view of part of the frame. With a screenshot, writes it once the windows (after the
// keys) have painted, prints where each part of them is in it, and ends.
int run_gui(const CommonOptions &common, const GuiOptions &options);

struct BenchOptions {
    int trials = 7;              // interleaved trials; each figure is their median
    double round_seconds = 0.3;  // length of one trial of one kernel
    int scan_frames = 600;       // frames of the benchmark scan through the plug-in
    bool kernels_only = false, scan_only = false;
};

// Times every kernel this processor runs against the streaming read of the
// same bytes, then a scan through the plug-in against its kernel alone.
int run_bench(const CommonOptions &common, const BenchOptions &options);
