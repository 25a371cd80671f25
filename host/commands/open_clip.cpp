#include <cstdint>
#include <string>

#include "host/commands/commands.h"
#include "host/commands/progress_line.h"
#include "host/system/interrupt.h"

namespace {

std::string input_name(const std::string &path) { return path == "-" ? "standard input" : path; }

}  // namespace

// A stream's header, first frame or copy may wait for a writer that sends
// nothing, in a read no other thread can end.
std::unique_ptr<Clip> open_spooled_clip(const std::string &path) {
    ProgressLine line(progress_terminal());
    OpenOptions open;
    open.spooling = [&line, &path, stop = stop_spooling_if_interrupted()](std::int64_t bytes) {
        stop(bytes);
        line.show("spooling " + input_name(path) + ": " + std::to_string(bytes >> 20) + " MB");
    };
    EndsAtOnce wait("interrupted while reading " + input_name(path));
    return open_clip(path, open);
}

std::unique_ptr<Clip> open_one_pass_clip(const std::string &path) {
    OpenOptions open;
    open.one_pass = true;
    open.spooling = stop_spooling_if_interrupted();
    EndsAtOnce wait("interrupted while reading " + input_name(path));
    return open_clip(path, open);
}
