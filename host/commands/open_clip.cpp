#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>

#include "host/commands/commands.h"
#include "host/commands/progress_line.h"
#include "host/system/interrupt.h"
#include "host/system/text.h"
#include "host/system/unix_files.h"

namespace {

// A small file of the decoder's folder, whole; nullopt when it is not there.
std::optional<std::string> read_small_file(const std::string &path) {
    namespace ux = unix_files;
    const int fd = ux::open(path, ux::RDONLY | ux::NOCTTY | ux::NOFOLLOW | ux::CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (long n; text.size() < (1 << 20) && (n = ux::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ux::close(fd);
    return text;
}

// What ffmpeg said that tells why it failed: its line about the input itself
// when it has one ("file:NAME: Invalid data found when processing input"),
// else its first (the cause, before what followed from it); without the
// "[component @ 0x...] " that opens a line of one of its parts. Control
// characters are shown as '?'.
std::string ffmpeg_reason(const std::string &errors, const std::string &name) {
    const std::string named = "file:" + name + ": ";
    std::string first, reason;
    for (std::size_t at = 0; at < errors.size() && reason.empty();) {
        std::size_t end = errors.find('\n', at);
        if (end == std::string::npos) end = errors.size();
        std::string line = errors.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.rfind(named, 0) == 0) reason = line.substr(named.size());
        else if (first.empty()) first = line;
    }
    if (reason.empty()) reason = first;
    if (reason.rfind('[', 0) == 0 && reason.find(" @ 0x") != std::string::npos && reason.find("] ") != std::string::npos)
        reason.erase(0, reason.find("] ") + 2);
    for (char &c : reason)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return reason;
}

// The first line of a small file, without its line end.
std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

// When ./velthane decodes a clip through ffmpeg (tools/run-under-wine.sh), a
// folder holds ffmpeg's messages ("errors") and, once it has ended, its exit
// status ("status"), left there before the stream ends: a decoder that
// failed, even part way, fails the clip with its own last word. An interrupt
// has ended ffmpeg too; that run is an interrupted one.
std::function<void()> decoder_check(const std::string &dir, const std::string &name) {
    return [dir, name] {
        if (interrupted()) return;
        const std::optional<std::string> status = read_small_file(dir + "/status");
        if (status && first_line(*status) == "0") return;
        std::string reason = ffmpeg_reason(read_small_file(dir + "/errors").value_or(""), name);
        if (reason.empty())
            reason = status ? "it ended with exit code " + first_line(*status)
                            : "it stopped before the end of the clip";
        throw ClipError(name + ": ffmpeg cannot decode it: " + reason);
    };
}

// The folder of a clip decoded for a batch: its path is FOLDER/frames, a
// named pipe, in a folder under VELTHANE_DECODERS, with the file's name in
// FOLDER/name. Empty for any other clip.
std::string batch_decoder_folder(const std::string &clip) {
    const wchar_t *root = _wgetenv(L"VELTHANE_DECODERS");
    if (!root || !*root || !unix_files::available()) return {};
    const std::string prefix = wide_to_utf8(root) + "/";
    const std::string suffix = "/frames";
    if (clip.size() <= prefix.size() + suffix.size() || clip.rfind(prefix, 0) != 0 ||
        clip.compare(clip.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    const std::string folder = clip.substr(0, clip.size() - suffix.size());
    if (folder.find('/', prefix.size()) != std::string::npos) return {};
    return folder;
}

// The clip as progress lines and interrupts name it.
std::string input_name(const CommonOptions &options) {
    if (!options.name.empty()) return options.name;
    return options.clip == "-" ? "standard input" : options.clip;
}

// VELTHANE_DECODER names the folder of the one clip that ./velthane decodes.
OpenOptions open_options(const CommonOptions &options) {
    OpenOptions open;
    open.name = options.name;
    const std::string name = options.name.empty() ? options.clip : options.name;
    if (const std::string folder = batch_decoder_folder(options.clip); !folder.empty()) {
        open.name = batch_clip_name(options.clip);
        open.stream_ended = decoder_check(folder, open.name);
    } else if (const wchar_t *folder = _wgetenv(L"VELTHANE_DECODER");
               folder && *folder && unix_files::available()) {
        open.stream_ended = decoder_check(wide_to_utf8(folder), name);
    }
    return open;
}

}  // namespace

std::string batch_clip_name(const std::string &clip) {
    if (clip == "-") return "<stdin>";
    const std::string folder = batch_decoder_folder(clip);
    if (folder.empty()) return clip;
    return read_small_file(folder + "/name").value_or(clip);
}

// A stream's header, first frame or copy may wait for a writer that sends
// nothing, in a read no other thread can end.
std::unique_ptr<Clip> open_spooled_clip(const CommonOptions &options) {
    ProgressLine line(progress_terminal());
    OpenOptions open = open_options(options);
    open.spooling = [&line, shown = input_name(options), stop = stop_spooling_if_interrupted()](std::int64_t bytes) {
        stop(bytes);
        line.show("spooling " + shown + ": " + std::to_string(bytes >> 20) + " MB");
    };
    EndsAtOnce wait("interrupted while reading " + input_name(options));
    return open_clip(options.clip, open);
}

std::unique_ptr<Clip> open_one_pass_clip(const CommonOptions &options) {
    OpenOptions open = open_options(options);
    open.one_pass = true;
    open.spooling = stop_spooling_if_interrupted();
    EndsAtOnce wait("interrupted while reading " + input_name(options));
    return open_clip(options.clip, open);
}
