#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/commands.h"

namespace {

// One line of a terminal that each new text overwrites in place.
class ProgressLine {
public:
    explicit ProgressLine(std::FILE *terminal) : terminal_(terminal) {}
    ~ProgressLine() { clear(); }

    void show(const std::string &text) {
        if (!terminal_) return;
        // Blanks over whatever of the previous text the new one does not cover.
        std::string line = "\r" + text;
        if (int(text.size()) < width_) line.append(width_ - text.size(), ' ');
        write(line);
        width_ = int(text.size());
    }
    void clear() {
        if (!terminal_ || width_ == 0) return;
        std::string blank(width_ + 2, ' ');
        blank.front() = blank.back() = '\r';
        write(blank);
        width_ = 0;
    }

private:
    // In one write: a console given the bytes of one character in separate
    // writes shows garbage, and the C library writes an unbuffered stream such
    // as standard error a byte at a time.
    void write(const std::string &bytes) {
        std::fflush(terminal_);
        _write(_fileno(terminal_), bytes.data(), unsigned(bytes.size()));
    }

    std::FILE *terminal_;
    int width_ = 0;  // bytes on the line now
};

}  // namespace

// A user's session: the controls set once, then Down pressed in the settings
// window after every scan, each time from where the last one stopped.
int scan_to_end(Host &host, const ScanOptions &options, std::FILE *out, std::FILE *progress) {
    if (options.threshold) host.set_track(0, *options.threshold);
    if (options.gain) host.set_track(1, *options.gain);
    if (!options.send_events) host.set_check(0, false);
    std::fprintf(out, "%s: %d frames of %dx%d\n", host.clip().name().c_str(), host.frame_count(),
                 host.clip().width(), host.clip().height());
    host.show_frame(0);

    ProgressLine line(progress);
    host.hooks.on_title = [&line](const std::string &title) { line.show(cp932_to_utf8(title)); };
    std::vector<int> stops;
    int status = EXIT_DONE;
    while (host.current_frame() < host.frame_count() - 1) {
        const int from = host.current_frame();
        host.clear_record();  // one scan's worth at a time
        host.press_key(VK_DOWN);
        line.clear();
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
        std::fflush(out);
    }
    host.hooks.on_title = nullptr;

    std::string list;
    for (int frame : stops) {
        if (!list.empty()) list += ' ';
        list += std::to_string(frame);
    }
    std::fprintf(out, "stops: %s\n", list.empty() ? "none" : list.c_str());
    std::fflush(out);
    return status;
}

int run_scan(const CommonOptions &common, const ScanOptions &options) {
    Host host(open_clip(common.clip), {common.module, common.pitch});
    return scan_to_end(host, options, stdout, _isatty(_fileno(stderr)) ? stderr : nullptr);
}
