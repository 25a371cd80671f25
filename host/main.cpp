// velthane-host: runs the real velthane.auf on a clip from the command line.
#include <fcntl.h>
#include <io.h>

#include <CLI/CLI.hpp>
#include <cstdio>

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

    CLI::App app{"velthane-host: the stand-in host that runs velthane.auf on a clip"};
    app.require_subcommand(1);
    CommonOptions common;
    CLI::App *measure = app.add_subcommand("measure", "show every frame in turn and print its title");
    add_common(*measure, common);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        int code = app.exit(e);
        return code == 0 ? EXIT_DONE : EXIT_BAD_INPUT;
    }
    try {
        if (measure->parsed()) return run_measure(common);
    } catch (const ClipError &e) {
        std::fprintf(stderr, "velthane-host: %s\n", e.what());
        return EXIT_BAD_INPUT;
    } catch (const HostError &e) {
        std::fprintf(stderr, "velthane-host: %s\n", e.what());
        return EXIT_BAD_INPUT;
    }
    return EXIT_BAD_INPUT;
}
