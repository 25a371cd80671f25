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
    // Each run brings a blank before it, the first one too, so callers put the list straight after
    // a colon.
    std::string list;
    for (const FrameRange &r : ranges_of(frames))
        list += " " + (r.first == r.last ? std::to_string(r.first)
                                         : std::to_string(r.first) + "-" + std::to_string(r.last));
    return list;
}

// The frames over a threshold answer, not the combed frames: a threshold
// given, or a slider auto.
bool by_threshold(const ScanOptions &settings) {
    // threshold is an optional, so a threshold of 0 counts as given. A gain given as a number does
    // not switch to this answer; only gain_auto does.
    return settings.threshold || settings.threshold_auto || settings.gain_auto;
}

}  // namespace

// The order matters: without an answer there is nothing to judge, and a threshold needs only the
// values, so an undecided verdict matters just when combed frames are asked for.
int check_code(const ClipAnswer &answer, const ScanOptions &settings) {
    if (!answer.answered) return EXIT_UNDECIDED;
    if (by_threshold(settings))
        return frames_over(answer.report.values, answer.report.threshold).empty() ? EXIT_CHECK_CLEAN
                                                                                  : EXIT_CHECK_OVER;
    if (answer.analysis.verdict.kind == VerdictKind::undecided) return EXIT_UNDECIDED;
    return frames_labelled(answer.analysis.combed).empty() ? EXIT_CHECK_CLEAN : EXIT_CHECK_OVER;
}

// Measures through answer_clip, whose callback gets each frame's number, and prints only after
// that returns. The code returned comes from check_code, unless the plug-in failed at some frame.
int check_clip(Host &host, const ScanOptions &options, std::FILE *out, std::FILE *err, std::FILE *progress) {
    ProgressLine line(progress);
    const ClipAnswer answer = answer_clip(host, options, false, [&](const Report &, int n) {
        // Not asked after the last frame, when there is nothing left to stop.
        if (n + 1 < host.frame_count()) stop_if_interrupted(n + 1, host.frame_count(), host.clip().one_pass());
        // Shown at every 16th frame and the last: for 40 frames at 0, 16, 32 and 39.
        if (n % 16 == 0 || n == host.frame_count() - 1)
            line.show("check: frame " + std::to_string(n) + "/" + std::to_string(host.frame_count()));
        if (n == host.frame_count() - 1) line.clear();
    }, err);
    // The callback clears the line only at the last frame; this covers a run that ended before it.
    line.clear();
    const Report &report = answer.report;
    const Analysis &analysis = answer.analysis;
    const std::string &name = report.clip;
    // A failure outweighs whatever the other frames say, so it is reported before any answer and
    // nothing goes to out.
    if (!answer.failed.empty()) {
        std::fprintf(err, "velthane-host: %s: the plug-in reported failure at %d frame%s, first at frame %d\n",
                     name.c_str(), int(answer.failed.size()), answer.failed.size() == 1 ? "" : "s",
                     answer.failed.front());
        return EXIT_BAD_INPUT;
    }
    const int status = check_code(answer, options);
    // Without an answer nothing is printed to out; the code alone tells.
    if (!answer.answered) return status;
    Printing printing;
    std::fprintf(out, "%s: %d frames of %dx%d", name.c_str(), int(report.values.size()), report.width,
                 report.height);
    if (by_threshold(options)) {
        // The same frames and threshold that check_code judged by, so the text and the exit code
        // agree.
        const std::vector<int> over = frames_over(report.values, report.threshold);
        std::fprintf(out, ", threshold %d, gain %d%s: ", report.threshold, report.gain,
                     report.suggested ? " (suggested)" : "");
        if (over.empty())
            std::fprintf(out, "no frame over the threshold\n");
        else
            std::fprintf(out, "%d frame%s over the threshold:%s\n", int(over.size()), over.size() == 1 ? "" : "s",
                         runs_list(over).c_str());
    } else {
        // The answer, and every run of combed frames where it does not name them all.
        std::string text = answer_text(analysis);
        // An undecided verdict gets no list, since it does not tell which frames are combed.
        if (status != EXIT_UNDECIDED && !answer_names_every_run(analysis))
            text += "; combed frames:" + runs_list(frames_labelled(analysis.combed));
        std::fprintf(out, ": %s\n", text.c_str());
    }
    flush_output(out);
    return status;
}

int run_check(const CommonOptions &common, const ScanOptions &options) {
    Host host(open_one_pass_clip(common), host_options(common));
    const int status = check_clip(host, options, stdout, stderr, progress_terminal());
    // Comes after the answer and leaves the exit code as it is.
    print_clip_warning(host.clip());
    return status;
}
