#include <cstdint>
#include <string>

#include "host/commands/commands.h"
#include "host/commands/progress_line.h"
#include "host/system/interrupt.h"

std::unique_ptr<Clip> open_spooled_clip(const std::string &path) {
    ProgressLine line(progress_terminal());
    OpenOptions open;
    open.spooling = [&line, &path, stop = stop_spooling_if_interrupted()](std::int64_t bytes) {
        stop(bytes);
        line.show("spooling " + (path == "-" ? std::string("standard input") : path) + ": " +
                  std::to_string(bytes >> 20) + " MB");
    };
    return open_clip(path, open);
}

std::unique_ptr<Clip> open_one_pass_clip(const std::string &path) {
    OpenOptions open;
    open.one_pass = true;
    open.spooling = stop_spooling_if_interrupted();
    return open_clip(path, open);
}
