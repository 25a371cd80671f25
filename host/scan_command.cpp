#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/interrupt.h"
#include "host/output_file.h"
#include "host/picture.h"
#include "host/progress_line.h"
#include "host/standard_output.h"

void set_controls(Host &host, const ScanOptions &options) {
    if (options.threshold) host.set_track(0, *options.threshold);
    if (options.gain) host.set_track(1, *options.gain);
    if (!options.send_events) host.set_check(0, false);
}

// A user's session: the controls set once, then Down pressed in the settings
// window after every scan, each time from where the last one stopped.
int scan_to_end(Host &host, const ScanOptions &options, std::FILE *out, std::FILE *progress) {
    set_controls(host, options);
    if (!options.dump.empty()) {  // before any work
        make_directories(options.dump);
        check_writable_directory(options.dump);
    }
    std::fprintf(out, "%s: %d frames of %dx%d\n", host.clip().name().c_str(),
                 host.frame_count(), host.clip().width(), host.clip().height());
    host.show_frame(0);

    ProgressLine line(progress);
    host.hooks.on_title = [&line](const std::string &title) { line.show(cp932_to_utf8(title)); };
    struct Unhook {  // the hook refers to line, also when an error ends the scans
        Host &host;
        ~Unhook() { host.hooks.on_title = nullptr; }
    } unhook{host};
    std::vector<int> stops;
    std::set<int> dumped;  // frames written as pictures
    int status = EXIT_DONE;
    while (host.current_frame() < host.frame_count() - 1) {
        const int from = host.current_frame();
        host.clear_record();  // one scan's worth at a time
        stop_if_interrupted(from, host.frame_count());
        host.press_key(VK_DOWN);
        line.clear();
        // An interrupt ends the scan as a key would; where it ended is no stop.
        stop_if_interrupted(std::min(host.current_frame() + 1, host.frame_count() - 1), host.frame_count());
        host.check_reads();
        const std::vector<RenderCall> &renders = host.record().render_calls;
        if (renders.empty() || !renders.front().result) {
            std::fprintf(out, "scan from frame %d: the plug-in reported failure\n", from);
            status = EXIT_PLUGIN_FAILED;
            break;
        }
        if (host.current_frame() <= from) {  // would press Down for ever
            std::fprintf(out, "scan from frame %d: stopped at frame %d, not after it\n", from,
                         host.current_frame());
            status = EXIT_PLUGIN_FAILED;
            break;
        }
        stops.push_back(host.current_frame());
        std::fprintf(out, "frame %d: %s\n", host.current_frame(), cp932_to_utf8(host.title()).c_str());
        flush_output(out);
        if (!options.dump.empty())
            for (int n : {host.current_frame() - 1, host.current_frame()})
                if (dumped.insert(n).second) write_frame_png(host.clip(), n, options.dump);
    }

    std::string list;
    for (int frame : stops) {
        if (!list.empty()) list += ' ';
        list += std::to_string(frame);
    }
    std::fprintf(out, "stops: %s\n", list.empty() ? "none" : list.c_str());
    if (!options.dump.empty())
        std::fprintf(out, "pictures of each stop and the frame before it: %d in %s\n",
                     int(dumped.size()), options.dump.c_str());
    flush_output(out);
    return status;
}

int run_scan(const CommonOptions &common, const ScanOptions &options) {
    Host host(open_clip(common.clip, {.spooling = stop_spooling_if_interrupted()}),
              {common.module, common.pitch});
    end_scans_in(host.settings_window());
    const int status = scan_to_end(host, options, stdout, progress_terminal());
    print_clip_warning(host.clip());
    return status;
}
