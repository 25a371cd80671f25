// `velthane-host check`: is any frame over the threshold? For scripts and CI.
#include <cstdio>

#include "host/commands/commands.h"
#include "host/system/interrupt.h"
#include "host/commands/progress_line.h"
#include "host/commands/report.h"
#include "host/outputs/standard_output.h"

int check_code(const Report &report) {
    return frames_over(report.values, report.threshold).empty() ? EXIT_CHECK_CLEAN : EXIT_CHECK_OVER;
}

int check_clip(Host &host, const ScanOptions &options, std::FILE *out, std::FILE *err, std::FILE *progress) {
    ProgressLine line(progress);
    std::vector<int> failed;
    const Report report = measure_clip(host, options, [&](const Report &r, int n) {
        if (n + 1 < host.frame_count()) stop_if_interrupted(n + 1, host.frame_count(), host.clip().one_pass());
        if (n > 0 && !r.values[n]) failed.push_back(n);
        if (n % 16 == 0 || n == host.frame_count() - 1)
            line.show("check: frame " + std::to_string(n) + "/" + std::to_string(host.frame_count()));
    });
    line.clear();
    const std::string &name = report.clip;
    if (!failed.empty()) {
        std::fprintf(err, "velthane-host: %s: the plug-in reported failure at %d frame%s, first at frame %d\n",
                     name.c_str(), int(failed.size()), failed.size() == 1 ? "" : "s", failed.front());
        return EXIT_BAD_INPUT;
    }
    const std::vector<int> over = frames_over(report.values, report.threshold);
    Printing printing;
    std::fprintf(out, "%s: %d frames of %dx%d, threshold %d, gain %d: ", name.c_str(), int(report.values.size()),
                report.width, report.height, report.threshold, report.gain);
    if (over.empty()) {
        std::fprintf(out, "no frame over the threshold\n");
    } else {
        std::string list;
        for (const FrameRange &r : ranges_of(over))
            list += " " + (r.first == r.last ? std::to_string(r.first)
                                             : std::to_string(r.first) + "-" + std::to_string(r.last));
        std::fprintf(out, "%d frame%s over the threshold:%s\n", int(over.size()), over.size() == 1 ? "" : "s",
                    list.c_str());
    }
    flush_output(out);
    return check_code(report);
}

int run_check(const CommonOptions &common, const ScanOptions &options) {
    Host host(open_one_pass_clip(common), host_options(common));
    const int status = check_clip(host, options, stdout, stderr, progress_terminal());
    print_clip_warning(host.clip());
    return status;
}
