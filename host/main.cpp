// velthane-host: runs the real velthane.auf on a clip from the command line.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "host/commands.h"
#include "host/output_file.h"

namespace {

// Binds the options that measure, scan, report, check and gui share to the fields of one
// CommonOptions. CLI11 keeps references to those fields and writes them during parse, so the
// struct must outlive it. An option that is not given leaves its field alone, so the defaults are
// the struct's own initial values, and the defaults named in the help texts have to be kept in
// step with them by hand.
void add_common(CLI::App &command, CommonOptions &options) {
    command.add_option("clip", options.clip,
                       "YUV4MPEG2 file to show, - for standard input (default: the built-in sample clip)");
    command.add_option("--module", options.module,
                       "the plug-in to load (default: velthane.auf beside this program)");
    // 0 passes the check and stands for the clip's width, as in HostOptions. The width itself
    // plays no part here, because no clip is open until a command runs.
    command.add_option("--pitch", options.pitch,
                       "row pitch in pixels handed to the plug-in (default: the clip's width)")
        ->check(CLI::NonNegativeNumber);
    // The check accepts 0 and turns a negative number into a parse error, so it is reported before
    // any command starts.
    command.add_option("--read-ahead", options.read_ahead,
                       "frames read and converted ahead on worker threads while the plug-in "
                       "measures, 0 for none (default: about 64 MB of frames, 1 to 8; none for frames under 2 MB)")
        ->check(CLI::NonNegativeNumber);
    command.add_flag("--timings", options.timings,
                     "at the end, print where the time went to standard error: reading and "
                     "converting, measuring, waiting for frames, the rest (default: none)");
}

// The settings window's controls, as scan and report set them before they start.
void add_controls(CLI::App &command, ScanOptions &options) {
    // Both ends of the range are accepted, so 256 parses and 257 is an error. The comparison is
    // strict: at threshold 1 a value of 1 does not stop a scan, but 2 does.
    command.add_option("--threshold", options.threshold,
                       "set the threshold slider, 0 to 256: a scan stops at a value above it "
                       "(default: the plug-in's own, 1)")
        ->check(CLI::Range(0, 256));
    // The range starts at 1, so the plug-in's own 0 cannot be asked for by number; leaving the
    // option out is the way to keep it. As each step doubles the values, 3 gives four times what 1
    // gives.
    command.add_option("--gain", options.gain,
                       "set the gain slider, 1 to 12: each step doubles the values "
                       "(default: the plug-in's own, 0, below the slider's range)")
        ->check(CLI::Range(1, 12));
    // The callback runs during parse, and only if the flag is given. It captures options by
    // reference, so the caller's struct has to be alive then.
    command.add_flag_callback(
        "--no-send-events", [&options] { options.send_events = false; },
        "clear the send-events check box (default: checked)");
}

}  // namespace

// Prepares the output streams, describes every subcommand, parses once and hands the filled
// structs to the one command chosen. That command's return value becomes the exit code; parse
// errors and the exceptions caught below become EXIT_BAD_INPUT.
int main(int argc, char **argv) {
    // Bytes out as they are: UTF-8 text, no CR inserted before LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A console shows those bytes as UTF-8 too (its own code page is restored
    // at exit). printf writes a character at a time to an unbuffered stream,
    // which would split every character of more than one byte into separate
    // writes, so standard output is buffered; commands flush it as they go.
    static const UINT console_cp = GetConsoleOutputCP();
    // A code page of 0 means there is no console, so nothing is changed or restored. The saved
    // value is static because atexit takes a plain function pointer, which a lambda with captures
    // cannot become.
    if (console_cp != 0 && SetConsoleOutputCP(CP_UTF8))
        std::atexit([] { SetConsoleOutputCP(console_cp); });
    // This has to come before the first output to the stream. The buffer is 16384 bytes, so text
    // can stay in it until a flush.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 14);

    CLI::App app{"velthane-host: the stand-in host that runs velthane.auf on a clip"};
    app.name("velthane-host");  // in usage lines, rather than the path Wine gives
    // Running without a subcommand is a parse error, so the chain of parsed() tests below can rely
    // on finding one.
    app.require_subcommand(1);
    app.allow_windows_style_options(false);  // /path/to/clip is a path, not an option
    // One struct serves all subcommands, since only one of them runs. It is declared here, like
    // the other option structs, so that it lives through both the parse and the command.
    CommonOptions common;
    CLI::App *measure = app.add_subcommand("measure", "show every frame in turn and print its title");
    add_common(*measure, common);
    ScanOptions scan_options;
    CLI::App *scan = app.add_subcommand(
        "scan", "from frame 0, press Down until a scan reaches the last frame; print each stop");
    add_common(*scan, common);
    add_controls(*scan, scan_options);
    scan->add_option("--dump", scan_options.dump,
                     "write each stop as DIR/frame-NNNNNN-vVALUE.png, the frame before it as "
                     "DIR/frame-NNNNNN.png, and a contact sheet of the stops, DIR/stops.png; "
                     "DIR is created if missing (default: no pictures)")
        ->type_name("DIR");
    ReportOptions report_options;
    CLI::App *report = app.add_subcommand(
        "report", "measure every frame; write the values as CSV and a plot of them as SVG");
    add_common(*report, common);
    add_controls(*report, report_options.settings);
    report->add_option("--csv", report_options.csv,
                       "write the table, frame,value with one line per frame, to FILE "
                       "(default: standard output)")
        ->type_name("FILE");
    report->add_option("--svg", report_options.svg,
                       "write a plot of the values, the threshold and the frames a scan stops at "
                       "to FILE, - for standard output (default: no plot)")
        ->type_name("FILE");
    report->add_option("--json", report_options.json,
                       "write everything as one JSON object (clip, settings, values, over, ranges, "
                       "stops, verdict, suggested) to FILE, - for standard output (default: none)")
        ->type_name("FILE");
    report->add_option("--frames", report_options.frames,
                       "write the frames over the threshold to FILE as ranges, one first-last a line "
                       "(default: none)")
        ->type_name("FILE");
    report->add_option("--select", report_options.select,
                       "write an ffmpeg select expression for the frames over the threshold to FILE: "
                       "ffmpeg -i CLIP -vf \"select=$(cat FILE)\" -fps_mode passthrough ... "
                       "(default: none)")
        ->type_name("FILE");
    // The check command uses the scan's option type for its threshold, gain and send-events
    // fields. It binds no --dump, so that field keeps its default.
    ScanOptions check_options;
    CLI::App *check = app.add_subcommand(
        "check", "measure every frame; exit 0 when none is over the threshold, 1 when some are "
                 "(their ranges printed), 2 on trouble");
    add_common(*check, common);
    add_controls(*check, check_options);
    GuiOptions gui_options;
    CLI::App *gui = app.add_subcommand(
        "gui", "show the clip in a window beside the plug-in's settings window, until it is closed; "
               "Z toggles a 1:1 view around the mouse or the frame's centre");
    add_common(*gui, common);
    add_controls(*gui, gui_options.settings);
    // The virtual-key code of a letter is its capital ASCII letter, hence 'Z'.
    const std::map<std::string, int> keys{{"down", VK_DOWN}, {"up", VK_UP},   {"left", VK_LEFT},
                                          {"right", VK_RIGHT}, {"home", VK_HOME}, {"end", VK_END},
                                          {"z", 'Z'}};
    // The list is split at commas first, then each name is replaced by its key code, whatever its
    // case. So Down,down,up becomes VK_DOWN, VK_DOWN, VK_UP, in that order.
    gui->add_option("--press", gui_options.keys,
                    "press KEY in the settings window at start, as a user would: down, up, left, "
                    "right, home, end or z; repeat it or give a list, down,down,up")
        ->transform(CLI::CheckedTransformer(keys, CLI::ignore_case))
        ->delimiter(',')
        ->type_name("KEY");
    gui->add_option("--screenshot", gui_options.screenshot,
                    "once the windows have painted, write a PNG of them to FILE, print where each "
                    "part of them is in it, and end (default: run until the window is closed)")
        ->type_name("FILE");

    BenchOptions bench_options;
    CLI::App *bench = app.add_subcommand(
        "bench", "time the metric's kernels in this build and a scan through the plug-in");
    // Only --module is bound here, not the whole of add_common, so a clip path given to bench is a
    // parse error.
    bench->add_option("--module", common.module,
                      "the plug-in to load (default: velthane.auf beside this program)");
    bench->add_option("--trials", bench_options.trials,
                      "interleaved trials per figure, reported as their median (default: 7)")
        ->check(CLI::PositiveNumber);
    bench->add_option("--round-seconds", bench_options.round_seconds,
                      "length of one trial of one kernel, in seconds (default: 0.3)")
        ->check(CLI::PositiveNumber);
    // Two frames is the least that gives a comparison, because frame 0 has no predecessor.
    bench->add_option("--scan-frames", bench_options.scan_frames,
                      "1920x1080 frames of the benchmark scan (default: 600)")
        ->check(CLI::Range(2, 1000000));
    bench->add_flag("--kernels-only", bench_options.kernels_only, "skip the scan");
    bench->add_flag("--scan-only", bench_options.scan_only, "skip the kernel table");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Asking for help also arrives as a ParseError. exit prints the help or the error message
        // and returns 0 only for the former. CLI11's own error codes, such as 105 for a value out
        // of range, are folded into EXIT_BAD_INPUT.
        int code = app.exit(e);
        return code == 0 ? EXIT_DONE : EXIT_BAD_INPUT;
    }
    try {
        // If a command throws, its locals are destroyed before a handler below prints, so an
        // OutputFile it had not finished has already removed its temporary file.
        if (measure->parsed()) return run_measure(common);
        if (scan->parsed()) return run_scan(common, scan_options);
        if (report->parsed()) return run_report(common, report_options);
        if (check->parsed()) return run_check(common, check_options);
        if (gui->parsed()) return run_gui(common, gui_options);
        if (bench->parsed()) return run_bench(common, bench_options);
    } catch (const ClipError &e) {
        // Only the four types listed here become a one-line message and an exit code. Any other
        // exception leaves main uncaught, so a new kind of error that a user can cause needs a
        // handler too.
        std::fprintf(stderr, "velthane-host: %s\n", e.what());
        return EXIT_BAD_INPUT;
    } catch (const HostError &e) {
        std::fprintf(stderr, "velthane-host: %s\n", e.what());
        return EXIT_BAD_INPUT;
    } catch (const OutputError &e) {
        std::fprintf(stderr, "velthane-host: %s\n", e.what());
        return EXIT_BAD_INPUT;
    } catch (const UsageError &e) {
        std::fprintf(stderr, "velthane-host: %s\n", e.what());
        return EXIT_BAD_INPUT;
    }
    // The subcommand requirement keeps control from getting here. A subcommand added without a
    // line in the chain above would end here as an error, not with main's implicit 0.
    return EXIT_BAD_INPUT;
}
