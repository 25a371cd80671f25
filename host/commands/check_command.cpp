// `velthane-host check`: which frames are combed, or with a threshold, which
// are over it? For scripts and CI.
#include <cstdio>
#include <memory>

#include "host/answers/reference.h"
#include "host/commands/commands.h"
#include "host/system/interrupt.h"
#include "host/commands/progress_line.h"
#include "host/commands/report.h"
#include "host/outputs/standard_output.h"

namespace {

// "2-4 7 9-10": every run, as scripts read them.
std::string runs_list(const std::vector<int> &frames) {
    std::string list;
    for (const FrameRange &r : ranges_of(frames))
        list += " " + (r.first == r.last ? std::to_string(r.first)
                                         : std::to_string(r.first) + "-" + std::to_string(r.last));
    return list;
}

}  // namespace

int check_clip(Host &host, const ScanOptions &options, const HostOptions &crafted_options, std::FILE *out,
               std::FILE *err, std::FILE *progress) {
    ProgressLine line(progress);
    std::vector<int> failed;
    // The threshold's mode needs no verdict unless a slider is auto.
    const bool by_threshold = options.threshold || options.threshold_auto || options.gain_auto;
    const bool verdict = !by_threshold || options.gain_auto || options.threshold_auto;
    std::unique_ptr<CraftedPairs> crafted;
    if (verdict) crafted = std::make_unique<CraftedPairs>(host.clip().width(), host.clip().height(), crafted_options);
    Report report = measure_clip(host, options, [&](const Report &r, int n) {
        if (n + 1 < host.frame_count()) stop_if_interrupted(n + 1, host.frame_count(), host.clip().one_pass());
        if (n > 0 && !r.values[n]) failed.push_back(n);
        if (n % 16 == 0 || n == host.frame_count() - 1)
            line.show("check: frame " + std::to_string(n) + "/" + std::to_string(host.frame_count()));
    }, crafted.get());
    line.clear();
    const std::string &name = report.clip;
    if (!failed.empty()) {
        std::fprintf(err, "velthane-host: %s: the plug-in reported failure at %d frame%s, first at frame %d\n",
                     name.c_str(), int(failed.size()), failed.size() == 1 ? "" : "s", failed.front());
        return EXIT_BAD_INPUT;
    }
    Analysis analysis;
    if (verdict) {
        analysis = analyse(report.fine, crafted->references());
        stop_if_interrupted(host.frame_count(), host.frame_count(), host.clip().one_pass());
        if (by_threshold && !apply_suggestion(report, options, analysis, crafted->references(), err))
            return EXIT_UNDECIDED;
    }
    Printing printing;
    std::fprintf(out, "%s: %d frames of %dx%d", name.c_str(), int(report.values.size()), report.width,
                 report.height);
    int status;
    if (by_threshold) {
        const std::vector<int> over = frames_over(report.values, report.threshold);
        std::fprintf(out, ", threshold %d, gain %d%s: ", report.threshold, report.gain,
                     report.suggested ? " (suggested)" : "");
        if (over.empty())
            std::fprintf(out, "no frame over the threshold\n");
        else
            std::fprintf(out, "%d frame%s over the threshold:%s\n", int(over.size()), over.size() == 1 ? "" : "s",
                         runs_list(over).c_str());
        status = over.empty() ? EXIT_CHECK_CLEAN : EXIT_CHECK_OVER;
    } else if (analysis.verdict.kind == VerdictKind::undecided) {
        std::fprintf(out, ": %s\n", answer_text(analysis).c_str());
        status = EXIT_UNDECIDED;
    } else {
        // The answer, and every run of combed frames where it does not name them all.
        const std::vector<int> combed = frames_labelled(analysis.combed);
        std::string text = answer_text(analysis);
        if (!answer_names_every_run(analysis)) text += "; combed frames:" + runs_list(combed);
        std::fprintf(out, ": %s\n", text.c_str());
        status = combed.empty() ? EXIT_CHECK_CLEAN : EXIT_CHECK_OVER;
    }
    flush_output(out);
    return status;
}

int run_check(const CommonOptions &common, const ScanOptions &options) {
    Host host(open_one_pass_clip(common), host_options(common));
    const int status = check_clip(host, options, host_options(common), stdout, stderr, progress_terminal());
    print_clip_warning(host.clip());
    return status;
}
