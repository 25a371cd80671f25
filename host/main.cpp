// velthane-host: runs the real velthane.auf on a clip from the command line.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>

#include "host/commands.h"

namespace {

void add_common(CLI::App &command, CommonOptions &options) {
    command.add_option("clip", options.clip,
                       "YUV4MPEG2 file to show, - for standard input (default: the built-in sample clip)");
    command.add_option("--module", options.module,
                       "the plug-in to load (default: velthane.auf beside this program)");
    command.add_option("--pitch", options.pitch,
                       "row pitch in pixels handed to the plug-in (default: the clip's width)")
        ->check(CLI::NonNegativeNumber);
}

}  // namespace

int main(int argc, char **argv) {
    // Bytes out as they are: UTF-8 text, no CR inserted before LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A console shows those bytes as UTF-8 too (its own code page is restored
    // at exit). printf writes a character at a time to an unbuffered stream,
    // which would split every character of more than one byte into separate
    // writes, so standard output is buffered; commands flush it as they go.
    static const UINT console_cp = GetConsoleOutputCP();
    if (console_cp != 0 && SetConsoleOutputCP(CP_UTF8))
        std::atexit([] { SetConsoleOutputCP(console_cp); });
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 14);

    CLI::App app{"velthane-host: the stand-in host that runs velthane.auf on a clip"};
    app.require_subcommand(1);
    app.allow_windows_style_options(false);  // /path/to/clip is a path, not an option
    CommonOptions common;
    CLI::App *measure = app.add_subcommand("measure", "show every frame in turn and print its title");
    add_common(*measure, common);
    ScanOptions scan_options;
    CLI::App *scan = app.add_subcommand(
        "scan", "from frame 0, press Down until a scan reaches the last frame; print each stop");
    add_common(*scan, common);
    scan->add_option("--threshold", scan_options.threshold, "set the threshold slider (0 to 256)")
        ->check(CLI::Range(0, 256));
    scan->add_option("--gain", scan_options.gain, "set the gain slider (1 to 12)")
        ->check(CLI::Range(1, 12));
    scan->add_flag_callback(
        "--no-send-events", [&scan_options] { scan_options.send_events = false; },
        "clear the send-events check box");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int code = app.exit(e);
        return code == 0 ? EXIT_DONE : EXIT_BAD_INPUT;
    }
    try {
        if (measure->parsed()) return run_measure(common);
        if (scan->parsed()) return run_scan(common, scan_options);
    } catch (const ClipError &e) {
        std::fprintf(stderr, "velthane-host: %s\n", e.what());
        return EXIT_BAD_INPUT;
    } catch (const HostError &e) {
        std::fprintf(stderr, "velthane-host: %s\n", e.what());
        return EXIT_BAD_INPUT;
    }
    return EXIT_BAD_INPUT;
}
