// velthane-host: runs the real velthane.auf on a clip from the command line.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>

#include "host/commands/batch.h"
#include "host/commands/commands.h"
#include "host/system/interrupt.h"
#include "host/outputs/output_file.h"
#include "host/outputs/standard_output.h"
#include "host/system/module_path.h"

#ifndef VELTHANE_VERSION
// Both version macros have to expand to string literals: the --version text in run() is built by
// placing them next to other literals, which the compiler joins. A build that defines them without
// quotes does not compile.
#define VELTHANE_VERSION "unknown"
#endif
#ifndef VELTHANE_COMMIT
#define VELTHANE_COMMIT "unknown"
#endif

namespace {

// An option's value: a whole number from low to high, said in those words
// when it is not one (CLI11's own check would print its range for "abc").
CLI::Validator whole_number(long long low, long long high) {
    // A CLI11 validator answers with an empty string for a value it accepts and with the error
    // text otherwise. The text is taken by reference but left as it is, so the option still
    // converts what the user typed.
    return CLI::Validator(
        [low, high](std::string &text) -> std::string {
            size_t used = 0;
            long long value = 0;
            // std::stoll alone would skip leading blanks and take " 5", so the characters are
            // checked first. Signs are let through anywhere here; the steps below reject the
            // misplaced ones.
            bool whole = !text.empty() && text.find_first_not_of("+-0123456789") == std::string::npos;
            try {
                if (whole) value = std::stoll(text, &used);
            } catch (const std::out_of_range &) {
                // Digits alone that overflow a long long are still a whole number, so they get the
                // range message and not the other one.
                return "the value " + text + " is out of range " + std::to_string(low) + " to " +
                       std::to_string(high);
            } catch (const std::invalid_argument &) {
                // Reached by text that passes the character test but holds no number, such as "-"
                // or "+-5".
                whole = false;
            }
            // stoll stops at the first character it cannot use: for "12-3" it returns 12 with used
            // at 2, short of the 4 characters, so the text is refused.
            if (!whole || used != text.size()) return "the value " + text + " is not a whole number";
            // Both ends belong to the range: with 0 to 12, 12 passes and 13 gives "the value 13 is
            // out of range 0 to 12".
            if (value < low || value > high)
                return "the value " + text + " is out of range " + std::to_string(low) + " to " +
                       std::to_string(high);
            return {};
        },
        "INT", "whole number");
}

// The command line as the system has it, in UTF-16, as UTF-8 strings: the
// ANSI code page (932 here) cannot hold every file name.
std::vector<std::string> utf8_arguments() {
    int n = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> args;
    // The program's own name stays as the first element, since CLI11 skips argv[0] when it parses.
    for (int i = 0; i < n; ++i) args.push_back(wide_to_utf8(wide[i]));
    // The pointer array and the strings are one allocation, so a single LocalFree after the
    // copying releases them all.
    if (wide) LocalFree(wide);
    return args;
}

// An output must not overwrite an input or another output of the same run;
// the clip from standard input is the file standard input is, if it is one.
void check_outputs(const CommonOptions &common, const std::vector<std::pair<std::string, std::string>> &outputs) {
    // Pairs of a description for the message and a path. A clip given together with --name has two
    // entries, and the built-in sample clip has none.
    std::vector<std::pair<std::string, std::string>> inputs;
    if (!common.clip.empty()) inputs.emplace_back("the clip", common.clip == "-" ? "/dev/stdin" : common.clip);
    // The file a decoded clip is named after is the clip too.
    if (!common.name.empty()) inputs.emplace_back("the clip", common.name);
    // The module is an input even when the option is absent; its default path is then looked up,
    // so an output cannot land on the plug-in beside the program.
    inputs.emplace_back("the module", common.module.empty() ? module_beside_program() : common.module);
    for (size_t i = 0; i < outputs.size(); ++i) {
        const auto &[option, path] = outputs[i];
        // An empty path is an option that was not given, and standard output has no file name to
        // compare, so neither takes part in the checks.
        if (path.empty() || names_standard_output(path)) continue;
        // The name is checked before any comparison, so same_file is not asked about an output
        // whose bytes were replaced on the way in or that names a device.
        check_name(option, path);
        for (const auto &[what, input] : inputs)
            if (same_file(path, input))
                throw UsageError(option + " " + path + " is " + what + ": it would be overwritten");
        // Looking back at earlier outputs only covers each pair once and puts the earlier option
        // first: --csv a --svg a gives "--csv and --svg name the same file, a".
        for (size_t j = 0; j < i; ++j)
            if (!outputs[j].second.empty() && !names_standard_output(outputs[j].second) &&
                same_file(path, outputs[j].second))
                throw UsageError(outputs[j].first + " and " + option + " name the same file, " + path);
    }
}

// CLI11 keeps references to these fields and fills them while parsing, so options must outlive the
// parse. A field whose option is absent keeps the value it had, which is how the defaults work.
void add_common(CLI::App &command, CommonOptions &options) {
    // The positional argument collects into a list for every command that has it; run() refuses a
    // second clip where the command takes one, and copies the first into options.clip.
    command.add_option("clip", options.clips,
                       "YUV4MPEG2 file to show (./velthane decodes any other video file through ffmpeg), "
                       "- for standard input (default: the built-in sample clip); report and check take "
                       "several, one line each")
        ->type_name("CLIP");
    command.add_option("--name", options.name,
                       "the clip's name in every output and message, for a clip from a pipe "
                       "(default: its path; ./velthane names a clip it decodes through ffmpeg so)")
        ->type_name("NAME");
    command.add_option("--module", options.module,
                       "the plug-in to load (default: velthane.auf beside this program)");
    command.add_option("--pitch", options.pitch,
                       "row pitch in pixels handed to the plug-in (default: the clip's width)")
        ->check(whole_number(0, INT_MAX));
    command.add_option("--read-ahead", options.read_ahead,
                       "frames read and converted ahead on worker threads while the plug-in "
                       "measures, 0 to 64, at most as many as fit in 2 GiB of images with those in use "
                       "(default: about 64 MB of frames, 1 to 8; none for frames under 1.5 MiB)")
        ->check(whole_number(0, 64));
    command.add_flag("--timings", options.timings,
                     "at the end, print where the time went to standard error: reading and "
                     "converting, measuring, waiting for frames, the rest (default: none)");
}

// A slider's value for report and check: a whole number from low to high, or
// auto, the verdict's suggestion.
void add_slider_or_auto(CLI::App &command, const char *name, std::optional<int> &value, bool &is_auto, int high,
                        const std::string &help) {
    // The text goes through a function because one option feeds two fields: auto sets is_auto and
    // leaves value empty, a number fills value and leaves is_auto false. Both are captured by
    // reference and written during the parse, so they must still exist then.
    command
        .add_option_function<std::string>(
            name,
            [&value, &is_auto](const std::string &text) {
                is_auto = text == "auto";
                // CLI11 runs the check below before this function, so the text is already known to
                // be a whole number from 0 to high and stoi cannot throw.
                if (!is_auto) value = std::stoi(text);
            },
            help)
        ->check(CLI::Validator(
            [high](std::string &text) -> std::string {
                if (text == "auto") return {};
                // The shared validator is called directly for its message, so a wrong number reads
                // the same here as for the plain options: 13 for --gain is out of range 0 to 12.
                return whole_number(0, high)(text);
            },
            "INT|auto", "whole number or auto"))
        ->type_name("N|auto");
}

// The sliders of report and check, each a number or auto.
void add_answer_controls(CLI::App &command, ScanOptions &options, const char *threshold_default) {
    // threshold_default is only wording for the help text. Without the option the threshold stays
    // an empty optional, and run() tests for that emptiness to tell "not given" from 0.
    add_slider_or_auto(command, "--threshold", options.threshold, options.threshold_auto, 256,
                       std::string("set the threshold slider, 0 to 256: a scan stops at a value above it; auto: "
                                   "the suggested threshold, in the same run (default: ") +
                           threshold_default + ")");
    add_slider_or_auto(command, "--gain", options.gain, options.gain_auto, 12,
                       "set the gain slider, 0 to 12: each step doubles the values; 0 is the plug-in's own start, "
                       "below the slider's range of 1 to 12, which a slider once moved cannot go back to; auto: the "
                       "suggested gain and threshold, in the same run (default: 0)");
    // The callback runs only when the flag is on the command line; otherwise send_events keeps its
    // initial value.
    command.add_flag_callback(
        "--no-send-events", [&options] { options.send_events = false; },
        "clear the send-events check box (default: checked)");
}

// The settings window's controls, as scan and report set them before they start.
void add_controls(CLI::App &command, ScanOptions &options) {
    // These fill the same fields as add_answer_controls but take numbers alone, so threshold_auto
    // and gain_auto are not touched for scan and gui.
    command.add_option("--threshold", options.threshold,
                       "set the threshold slider, 0 to 256: a scan stops at a value above it "
                       "(default: the plug-in's own, 1)")
        ->check(whole_number(0, 256));
    command.add_option("--gain", options.gain,
                       "set the gain slider, 0 to 12: each step doubles the values; 0 is the "
                       "plug-in's own start, below the slider's range of 1 to 12, which a slider "
                       "once moved cannot go back to (default: 0)")
        ->check(whole_number(0, 12));
    command.add_flag_callback(
        "--no-send-events", [&options] { options.send_events = false; },
        "clear the send-events check box (default: checked)");
}


// Runs the command line; the exit code.
int run(const std::vector<std::string> &args) {
    // The work goes in a fixed order: declare the options, parse, expand output patterns, check
    // names and combinations, then hand over to one command. A usage error is thrown before any
    // command has started, so nothing has been opened or written by then.
    CLI::App app{"velthane-host: the stand-in host that runs velthane.auf on a clip"};
    app.name("velthane-host");  // in usage lines, rather than the path Wine gives
    // Exactly one subcommand: fewer or more is a parse error. The dispatch at the end and the
    // sharing of one CommonOptions between the commands both rely on it.
    app.require_subcommand(1);
    app.allow_windows_style_options(false);  // /path/to/clip is a path, not an option
    // A usage error in one line, as every other failure.
    app.failure_message([](const CLI::App *, const CLI::Error &e) {
        return std::string("velthane-host: ") + e.what() + " (see --help)\n";
    });
    app.set_version_flag("--version", "velthane-host " VELTHANE_VERSION " (commit " VELTHANE_COMMIT ")",
                         "print the version and the commit it was built from, and end");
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
    add_answer_controls(*report, report_options.settings, "the plug-in's own, 1");
    report->add_option("--csv", report_options.csv,
                       "write the table, frame,value with one line per frame, to FILE "
                       "(default: standard output)")
        ->type_name("FILE");
    report->add_option("--svg", report_options.svg,
                       "write a plot of the values, the threshold and the frames a scan stops at "
                       "to FILE, - for standard output (default: no plot)")
        ->type_name("FILE");
    report->add_option("--json", report_options.json,
                       "write everything as one JSON object (clip, settings, values, combed, combed_ranges, "
                       "over, over_ranges, stops, verdict, suggested) to FILE, - for standard output "
                       "(default: none)")
        ->type_name("FILE");
    report->add_option("--frames", report_options.frames,
                       "write the combed frames (those whose own two fields show two moments, as the verdict "
                       "decides) to FILE as ranges, one first-last a line (default: none)")
        ->type_name("FILE");
    report->add_option("--select", report_options.select,
                       "write an ffmpeg select expression for the combed frames to FILE: "
                       "ffmpeg -i CLIP -vf \"select=$(cat FILE)\" -fps_mode passthrough ... "
                       "(default: none)")
        ->type_name("FILE");
    report->add_option("--over-frames", report_options.over_frames,
                       "write the frames whose value against their predecessor is over the threshold (where a "
                       "scan stops; a combed frame and often the clean frame after it) to FILE as ranges "
                       "(default: none)")
        ->type_name("FILE");
    report->add_option("--over-select", report_options.over_select,
                       "write an ffmpeg select expression for the frames over the threshold to FILE "
                       "(default: none)")
        ->type_name("FILE");
    // add_jobs holds batch by reference, and both report and check write into this one object; as
    // a single subcommand is parsed, they cannot disturb each other.
    BatchOptions batch;
    const auto add_jobs = [&batch](CLI::App &command) {
        command.add_option("--jobs", batch.jobs,
                           "with several clips, measure N of them at once, each in a session of its own "
                           "(default: half the processors, at most 8, fewer while large frames would not "
                           "fit in memory)")
            ->check(whole_number(1, 64))
            ->type_name("N");
    };
    add_jobs(*report);
    // Kept apart from report_options.settings, so the rules on --gain and --threshold further down
    // have to look at both.
    ScanOptions check_options;
    CLI::App *check = app.add_subcommand(
        "check", "measure every frame; exit 0 when no frame is combed, 1 when some are (their ranges "
                 "printed), 3 when the verdict is undecided, 2 on trouble; with --threshold, the frames "
                 "over it instead of the combed ones");
    add_common(*check, common);
    add_answer_controls(*check, check_options, "none: the combed frames, which no slider changes");
    add_jobs(*check);
    GuiOptions gui_options;
    CLI::App *gui = app.add_subcommand(
        "gui", "show the clip in a window beside the plug-in's settings window, until it is closed; "
               "Z steps from the whole frame to 1:1, 2x and 4x around the mouse or the frame's centre, "
               "and back");
    add_common(*gui, common);
    add_controls(*gui, gui_options.settings);
    // Names to virtual-key codes. The code of a letter key is its capital letter, hence 'Z', for
    // which Windows defines no VK_ name.
    const std::map<std::string, int> keys{{"down", VK_DOWN}, {"up", VK_UP},   {"left", VK_LEFT},
                                          {"right", VK_RIGHT}, {"home", VK_HOME}, {"end", VK_END},
                                          {"z", 'Z'}};
    // Each name is replaced by its code before it is stored, in any case of letters, and the comma
    // splits a list: down,down,up becomes three codes, pressed in that order by run_gui.
    gui->add_option("--press", gui_options.keys,
                    "press KEY in the settings window at start, as a user would: down, up, left, "
                    "right, home, end or z; repeat it or give a list, down,down,up")
        ->transform(CLI::CheckedTransformer(keys, CLI::ignore_case).description(""))  // the names are in the text
        ->delimiter(',')
        ->type_name("KEY");
    // A screenshot to standard output is refused later, in run_gui, because the report of where
    // things are is printed there; check_outputs passes over it.
    gui->add_option("--screenshot", gui_options.screenshot,
                    "once the windows have painted, write a PNG of them to FILE, print where each "
                    "part of them is in it, and end (default: run until the window is closed)")
        ->type_name("FILE");

    // bench has no clip, so it takes --module by itself and not through add_common. Its clip list
    // stays empty and the checks on several clips do not concern it.
    BenchOptions bench_options;
    CLI::App *bench = app.add_subcommand(
        "bench", "time the metric's kernels in this build and a scan through the plug-in");
    bench->add_option("--module", common.module,
                      "the plug-in to load (default: velthane.auf beside this program)");
    bench->add_option("--trials", bench_options.trials,
                      "interleaved trials per figure, reported as their median (default: 7)")
        ->check(whole_number(1, 1000000));
    bench->add_option("--round-seconds", bench_options.round_seconds,
                      "length of one trial of one kernel, in seconds (default: 0.3)")
        ->check(CLI::PositiveNumber);
    bench->add_option("--scan-frames", bench_options.scan_frames,
                      "1920x1080 frames of the benchmark scan (default: 600)")
        ->check(whole_number(2, 1000000));
    bench->add_flag("--kernels-only", bench_options.kernels_only, "skip the scan");
    bench->add_flag("--scan-only", bench_options.scan_only, "skip the kernel table");

    // These pointers lead into the strings of args, which therefore must not change until the
    // parse is over.
    std::vector<const char *> argv;
    for (const std::string &arg : args) argv.push_back(arg.c_str());
    try {
        app.parse(int(argv.size()), argv.data());
    } catch (const CLI::ParseError &e) {
        // --help and --version arrive here as exceptions too. exit() prints the text or the error
        // and returns 0 for those two, which become EXIT_DONE; CLI11's various error codes are all
        // folded into EXIT_BAD_INPUT.
        int code = app.exit(e);
        return code == 0 ? EXIT_DONE : EXIT_BAD_INPUT;
    }
    const bool many = common.clips.size() > 1;
    if (many && !report->parsed() && !check->parsed())
        throw UsageError("only report and check take several clips");
    // The commands for one clip read common.clip, while a batch gets the whole list. With no clip
    // given the string stays empty, which stands for the built-in sample.
    if (!common.clips.empty()) common.clip = common.clips.front();
    // Outputs named from a pattern ({name}, a folder), as for every clip of a batch.
    if (report->parsed() && !many) {
        // The name given with --name wins over the clip's path, and the sample clip, which has
        // neither, goes by "sample".
        const std::string stem = clip_stem(!common.name.empty() ? common.name
                                           : common.clip.empty() ? "sample" : common.clip);
        // The paths are rewritten in place, before check_outputs sees them, so that the comparison
        // is between the files really written. Each output has an extension of its own. With
        // several clips the patterns go to run_report_batch unexpanded.
        const std::pair<std::string *, const char *> patterns[] = {
            {&report_options.csv, ".csv"}, {&report_options.svg, ".svg"}, {&report_options.json, ".json"},
            {&report_options.frames, ".frames.txt"}, {&report_options.select, ".select.txt"},
            {&report_options.over_frames, ".over-frames.txt"}, {&report_options.over_select, ".over-select.txt"}};
        for (const auto &[path, extension] : patterns) *path = output_path(*path, stem, extension);
    }
    if (!bench->parsed()) {
        // "-" is standard input and an empty clip is the sample; neither is a file name, so they
        // skip the check.
        if (!many && !common.clip.empty() && common.clip != "-") check_name("the clip", common.clip);
        if (!common.module.empty()) check_name("--module", common.module);
    }
    if (scan->parsed() && !scan_options.dump.empty()) check_name("--dump", scan_options.dump);
    if (report->parsed() && !many)
        check_outputs(common, {{"--csv", report_options.csv},
                               {"--svg", report_options.svg},
                               {"--json", report_options.json},
                               {"--frames", report_options.frames},
                               {"--select", report_options.select},
                               {"--over-frames", report_options.over_frames},
                               {"--over-select", report_options.over_select}});
    // Only the command that was parsed can have filled its options. The test is whether a number
    // was given, not its value, so --gain auto --threshold 0 is refused while --gain auto
    // --threshold auto passes.
    for (const ScanOptions *o : {&report_options.settings, &check_options})
        if (o->gain_auto && o->threshold)
            throw UsageError("--gain auto goes with --threshold auto or no --threshold: the suggested gain "
                             "is the one its own threshold goes with");
    // check --gain 3 alone is refused. check --gain auto gets through, since auto leaves the
    // number empty and brings a suggested threshold with it.
    if (check->parsed() && check_options.gain && !check_options.threshold && !check_options.threshold_auto)
        throw UsageError("check --gain needs --threshold: without one check gives the combed frames, "
                         "which no slider changes");
    if (gui->parsed()) check_outputs(common, {{"--screenshot", gui_options.screenshot}});
    // The commands that read frames stop between them; the others end at once.
    if (!bench->parsed()) stop_at_frame_boundaries();
    batch.clips = common.clips;
    // The batch cases must come first: the plain report and check below would also match, and
    // would see no clip but the first.
    if (report->parsed() && many) return run_report_batch(common, report_options, batch);
    if (check->parsed() && many) return run_check_batch(common, check_options, batch);
    if (measure->parsed()) return run_measure(common);
    if (scan->parsed()) return run_scan(common, scan_options);
    if (report->parsed()) return run_report(common, report_options);
    if (check->parsed()) return run_check(common, check_options);
    if (gui->parsed()) return run_gui(common, gui_options);
    if (bench->parsed()) return run_bench(common, bench_options);
    // Every subcommand declared above has its line in the dispatch, so a parsed command line has
    // returned by now. A new subcommand without a line there would end here as bad input.
    return EXIT_BAD_INPUT;
}

}  // namespace

// A name the host can use as a file, or UsageError before any work. Wine
// hands a Windows program a byte that is not UTF-8 as U+FFFD, so such a name
// would reach another file or none; a Windows device name (NUL, COM1.y4m) is
// the device wherever Windows rules apply.
void check_name(const std::string &what, const std::string &path) {
    // The three bytes are U+FFFD in UTF-8. A name that truly contains that character is refused as
    // well, as the two cases look the same from here.
    if (path.find("\xEF\xBF\xBD") != std::string::npos)
        throw UsageError(what + " " + path + ": the name holds bytes that are not UTF-8 (or U+FFFD), "
                                             "which do not reach a Windows program unchanged; rename the file");
    // Either kind of slash ends the folder part, and a path without one is a name as a whole.
    const std::size_t slash = path.find_last_of("/\\");
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // Device names count with an extension, a colon or trailing blanks too, so these are cut off:
    // "clips/com1 .y4m" gives "com1 .y4m", then "com1 ", then "com1", and in capitals "COM1".
    base = base.substr(0, base.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    // toupper is undefined for negative values, which the bytes of a non-ASCII name are where char
    // is signed; the cast prevents that.
    for (char &c : base) c = char(std::toupper(static_cast<unsigned char>(c)));
    // rfind from position 0 is a test for a prefix. With the length fixed at 4 the last character
    // is the digit: COM1 to COM9 and LPT1 to LPT9 match, COM10 and COMX do not.
    const bool numbered = base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
                          base[3] >= '1' && base[3] <= '9';
    if (numbered || base == "NUL" || base == "CON" || base == "PRN" || base == "AUX")
        throw UsageError(what + " " + path + ": " + base +
                         " is a Windows device name, which a Windows program cannot use for a file; "
                         "choose another name (/dev/null discards)");
}

// Whatever run() does ends as an exit code and at most one message, in interruption or in failure.
// The steps after the try block then settle which of them is told, get standard output out, and
// print a single last line on standard error.
int main() {
    // Bytes out as they are: UTF-8 text, no CR inserted before LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A console shows those bytes as UTF-8 too (its own code page is restored
    // at exit). printf writes a character at a time to an unbuffered stream,
    // which would split every character of more than one byte into separate
    // writes, so standard output is buffered; commands flush it as they go.
    static const UINT console_cp = GetConsoleOutputCP();
    // Zero means there is no console, so there is nothing to switch or restore. The old code page
    // is static because the atexit handler, a lambda without captures, reads it after main has
    // returned.
    if (console_cp != 0 && SetConsoleOutputCP(CP_UTF8))
        std::atexit([] { SetConsoleOutputCP(console_cp); });
    // 16 KiB. setvbuf has to precede the first output on the stream, so nothing may be printed
    // above this line.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 14);
    install_interrupt_handler();

    int code;
    std::string failure, interruption;
    try {
        code = run(utf8_arguments());
    } catch (const Interrupted &e) {
        interruption = e.what();
        code = interrupt_exit_code();
    } catch (const std::bad_alloc &) {
        // bad_alloc is itself a std::exception, so this handler must stand before the general one,
        // or the user would get the library's wording.
        failure = "not enough memory";
        code = EXIT_BAD_INPUT;
    } catch (const std::exception &e) {  // the host's errors: clip, module, output, usage
        failure = e.what();
        code = EXIT_BAD_INPUT;
    }
    // A failure such as "empty input" may be the stream's writer ending on
    // the same Ctrl-C: the run was interrupted.
    if (!failure.empty()) {
        settle_interrupts();
        if (interrupted()) {
            // The original failure is kept in brackets: "empty input" becomes "interrupted (empty
            // input)". failure stays set, but interruption is looked at first below, so the
            // message is not printed twice.
            interruption = "interrupted (" + failure + ")";
            code = interrupt_exit_code();
        }
    }
    // An interrupted run does not wait to flush into a pipe, whose reader
    // may have stopped reading (or got the same Ctrl-C and stopped).
    if (!interruption.empty() &&
        GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)))) == FILE_TYPE_PIPE) {
        // The message has to go out here, because the process ends two lines further on and the
        // printing at the end of main is not reached.
        std::fprintf(stderr, "velthane-host: %s\n", interruption.c_str());
        // TerminateProcess runs no atexit handlers, so the console's code page is put back by
        // hand.
        if (console_cp != 0) SetConsoleOutputCP(console_cp);
        // Unlike a return from main, this flushes no streams: what is still buffered for the pipe
        // is dropped, which is what keeps a stalled reader from blocking the end. Interrupted runs
        // that write to a file or a console take the normal way below.
        TerminateProcess(GetCurrentProcess(), UINT(code));
    }
    // Everything printed is out before the last line on standard error.
    const std::string output_failure = finish_standard_output();
    // One line at most, the most telling cause first: an interruption, then a failure of the run,
    // then trouble with standard output, which is mentioned only when nothing else went wrong.
    if (!interruption.empty()) {
        std::fprintf(stderr, "velthane-host: %s\n", interruption.c_str());
    } else if (!failure.empty()) {
        std::fprintf(stderr, "velthane-host: %s\n", failure.c_str());
    } else if (!output_failure.empty()) {
        std::fprintf(stderr, "velthane-host: standard output: cannot write (%s)\n", output_failure.c_str());
        // Lost output overrides the command's own result: even a check that finished with its
        // answer must not report it by exit code when the printed part did not arrive.
        code = EXIT_BAD_INPUT;
    }
    // An interrupt after the last frame changes nothing: every output is complete.
    return code;
}
