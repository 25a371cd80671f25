#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/commands.h"
#include "host/interrupt.h"
#include "host/standard_output.h"

// Steps through the clip as a user would, one frame after the other, and
// prints what the settings window's title shows for each.
int run_measure(const CommonOptions &options) {
    Host host(open_clip(options.clip, {.spooling = stop_spooling_if_interrupted()}),
              {options.module, options.pitch});
    std::printf("%s: %d frames of %dx%d\n", host.clip().name().c_str(), host.frame_count(),
                host.clip().width(), host.clip().height());
    std::vector<std::pair<int, int>> values;  // frame, value
    int unexpected_failures = 0;
    for (int n = 0; n < host.frame_count(); ++n) {
        stop_if_interrupted(n, host.frame_count());
        flush_output(stdout);  // a line a frame: a write that failed ends the run here
        host.show_frame(n);
        host.check_reads();
        if (!host.last_result()) {
            // Frame 0 has no predecessor, so the plug-in has nothing to compare it with.
            if (n == 0) std::printf("frame 0: no value (it has no previous frame to compare with)\n");
            else std::printf("frame %d: the plug-in reported failure\n", n);
            if (n > 0) ++unexpected_failures;
            continue;
        }
        std::string title = host.title();
        std::printf("frame %d: %s\n", n, cp932_to_utf8(title).c_str());
        int value;
        if (title_value(title, value)) values.emplace_back(n, value);
    }

    // Frames far above the clip's clean ones (its lower quartile) are worth a look.
    if (!values.empty()) {
        std::vector<int> sorted;
        for (auto [frame, value] : values) sorted.push_back(value);
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 4, sorted.end());
        const int quartile = sorted[sorted.size() / 4];
        const int bar = std::max(2 * quartile + 1, 1);
        std::string list;
        int count = 0;
        for (auto [frame, value] : values)
            if (value >= bar) {
                if (count++) list += ' ';
                list += std::to_string(frame);
            }
        std::printf("%d frames stand out, at %d or more (over twice the lower quartile, %d): %s\n",
                    count, bar, quartile, count ? list.c_str() : "none");
    }
    check_standard_output();
    print_clip_warning(host.clip());
    return unexpected_failures ? EXIT_PLUGIN_FAILED : EXIT_DONE;
}
