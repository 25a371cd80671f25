#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/answers/contact_sheet.h"
#include "host/system/interrupt.h"
#include "host/outputs/output_file.h"
#include "host/outputs/picture_writer.h"
#include "host/commands/progress_line.h"
#include "host/commands/report.h"
#include "host/outputs/standard_output.h"

void set_controls(Host &host, const ScanOptions &options) {
    if (options.threshold) host.set_track(0, *options.threshold);
    // Gain 0, the plug-in's own start, lies below the slider's range: the slider
    // is left where it starts, at 0 (a trackbar would clamp a move to 1).
    if (options.gain && *options.gain != host.filter().track[1]) host.set_track(1, *options.gain);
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
    {
        Printing printing;
        std::fprintf(out, "%s: %d frames of %dx%d\n", host.clip().name().c_str(),
                     host.frame_count(), host.clip().width(), host.clip().height());
    }
    host.show_frame(0);

    ProgressLine line(progress);
    host.hooks.on_title = [&line](const std::string &title) { line.show(cp932_to_utf8(title)); };
    // The result of a scan's first render, the one the scan runs in.
    std::optional<bool> scanned;
    host.hooks.on_rendered = [&scanned](const RenderCall &call) {
        if (!scanned) scanned = call.result;
    };
    struct Unhook {  // the hooks refer to locals, also when an error ends the scans
        Host &host;
        ~Unhook() {
            host.hooks.on_title = nullptr;
            host.hooks.on_rendered = nullptr;
        }
    } unhook{host};
    std::vector<int> stops;
    bool last_over = false;  // the last stop's value exceeds the threshold: not only the clip's end
    std::set<int> dumped;  // frames written as pictures
    ContactSheet sheet;
    PictureWriter pictures;  // after the sheet, which its pictures fill: it ends first
    int status = EXIT_DONE;
    while (host.current_frame() < host.frame_count() - 1) {
        const int from = host.current_frame();
        scanned.reset();
        stop_if_interrupted(from, host.frame_count());
        host.press_key(VK_DOWN);
        line.clear();
        // An interrupt ends the scan as a key would; where it ended is no stop.
        stop_if_interrupted(std::min(host.current_frame() + 1, host.frame_count() - 1), host.frame_count());
        host.check_reads();
        if (!scanned || !*scanned) {
            Printing printing;
            std::fprintf(out, "scan from frame %d: the plug-in reported failure\n", from);
            status = EXIT_PLUGIN_FAILED;
            break;
        }
        if (host.current_frame() <= from) {  // would press Down for ever
            Printing printing;
            std::fprintf(out, "scan from frame %d: stopped at frame %d, not after it\n", from,
                         host.current_frame());
            status = EXIT_PLUGIN_FAILED;
            break;
        }
        stops.push_back(host.current_frame());
        int value;
        const bool has_value = title_value(host.title(), value);
        last_over = has_value && value > host.filter().track[0];
        {
            Printing printing;
            std::fprintf(out, "frame %d: %s\n", host.current_frame(), cp932_to_utf8(host.title()).c_str());
        }
        flush_output(out);
        if (!options.dump.empty()) {
            const int stop = host.current_frame();
            const bool end = stop == host.frame_count() - 1 && !last_over;
            const std::optional<int> stop_value = has_value ? std::optional<int>(value) : std::nullopt;
            Clip &clip = host.clip();
            const int w = clip.width(), h = clip.height();
            // Each frame read where it is written, on the writer's threads.
            // The frame before, unless a stop already wrote it (with its value).
            if (dumped.insert(stop - 1).second)
                pictures.write(path_in(options.dump, dump_name(stop - 1, std::nullopt)),
                               [&clip, stop, w](std::vector<PIXEL_YC> &image) { clip.read_frame(stop - 1, image.data(), w); },
                               w, h);
            dumped.insert(stop);
            const int slot = sheet.add(pictures, options.dump, w, h, stop, stop_value, end);
            pictures.write(path_in(options.dump, dump_name(stop, stop_value)),
                           [&clip, stop, slot, w, h, &sheet](std::vector<PIXEL_YC> &image) {
                               clip.read_frame(stop, image.data(), w);
                               sheet.fill(slot, image.data(), w, h, w);
                           },
                           w, h);
        }
    }

    // The last stop, when only the clip's end, is marked so: "59 (end)".
    const bool end = !stops.empty() && stops.back() == host.frame_count() - 1 && !last_over;
    Printing printing;
    std::fprintf(out, "stops: %s\n", stops_text(stops, end).c_str());
    if (!options.dump.empty()) {
        const std::vector<std::string> &sheets = sheet.finish(pictures, options.dump);
        pictures.finish();  // said once they are written
        std::fprintf(out, "pictures of each stop and the frame before it: %d in %s\n",
                     int(dumped.size()), options.dump.c_str());
        for (const std::string &path : sheets) std::fprintf(out, "contact sheet: %s\n", path.c_str());
    }
    flush_output(out);
    return status;
}

int run_scan(const CommonOptions &common, const ScanOptions &options) {
    Host host(open_spooled_clip(common), host_options(common));
    end_scans_in(host.settings_window());
    const int status = scan_to_end(host, options, stdout, progress_terminal());
    print_clip_warning(host.clip());
    return status;
}
