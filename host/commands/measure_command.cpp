#include <cstdio>

#include "host/commands/commands.h"
#include "host/system/interrupt.h"
#include "host/outputs/standard_output.h"

// Steps through the clip as a user would, one frame after the other, and
// prints what the settings window's title shows for each.
int run_measure(const CommonOptions &options) {
    Host host(open_one_pass_clip(options), host_options(options));
    // An interrupt while the session started (a stream read ahead meanwhile)
    // stops the run before it prints anything.
    stop_if_interrupted(0, host.frame_count(), host.clip().one_pass());
    {
        Printing printing;
        if (host.clip().complete())
            std::printf("%s: %d frames of %dx%d\n", host.clip().name().c_str(), host.frame_count(),
                        host.clip().width(), host.clip().height());
        else
            std::printf("%s: frames of %dx%d, measured as they arrive\n", host.clip().name().c_str(),
                        host.clip().width(), host.clip().height());
    }
    int unexpected_failures = 0;
    for (int n = 0; host.has_frame(n); ++n) {
        stop_if_interrupted(n, host.frame_count(), host.clip().one_pass());
        flush_output(stdout);  // a line a frame: a write that failed ends the run here
        host.show_frame(n);
        host.check_reads();
        // An interrupt that came while the frame was measured stops the run
        // here, with every line before it out: printing would end the program
        // at once, and with it the lines not yet written.
        stop_if_interrupted(n, host.frame_count(), host.clip().one_pass());
        Printing printing;
        if (!host.last_result()) {
            // Frame 0 has no predecessor, so the plug-in has nothing to compare it with.
            if (n == 0) std::printf("frame 0: no value (it has no previous frame to compare with)\n");
            else std::printf("frame %d: the plug-in reported failure\n", n);
            if (n > 0) ++unexpected_failures;
            continue;
        }
        std::printf("frame %d: %s\n", n, cp932_to_utf8(host.title()).c_str());
    }

    check_standard_output();
    print_clip_warning(host.clip());
    return unexpected_failures ? EXIT_PLUGIN_FAILED : EXIT_DONE;
}
