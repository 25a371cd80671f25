// YUV4MPEG2 clips: a path or standard input opened as a file where it is
// one, else as a stream.
#include "host/clips/clip.h"
#include "host/clips/os_file.h"
#include "host/clips/y4m_file_clip.h"
#include "host/clips/y4m_stream_clip.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "host/system/unix_files.h"
#endif

using namespace y4m;

namespace {

// The size of a file, for standard input redirected from one.
std::int64_t file_size(const std::string &name, const OsFile &file) {
    const std::int64_t size = file.size();
    if (size < 0) fail(name, "cannot find the file size");
    return size;
}

}  // namespace

std::unique_ptr<Clip> open_y4m_stream(std::FILE *in, const std::string &name,
                                      const OpenOptions &options) {
    return open_stream(in, nullptr, name, options);
}

std::unique_ptr<Clip> open_y4m(const std::string &path, const OpenOptions &options) {
    // /dev/stdin is standard input; under Wine the path names no file.
    bool standard_input = path == "-";
#ifdef _WIN32
    standard_input = standard_input || path == "/dev/stdin" ||
                     (unix_files::available() && unix_files::descriptor_named(path) == 0);
#endif
    if (standard_input) {
        const std::string name = !options.name.empty() ? options.name : path == "-" ? "<stdin>" : path;
        // Redirected from a file (and not yet read): that file, read like any other, not copied.
        if (std::unique_ptr<OsFile> file = standard_input_file(name))
            return open_y4m_file(name, std::move(file), file_size(name, *file));
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return open_stream(stdin, nullptr, name, options);
    }
    Opened opened = open_path(path);
    const std::string &name = options.name.empty() ? path : options.name;
    if (opened.file) return open_y4m_file(name, std::move(opened.file), opened.size);
    std::FILE *in = opened.stream.get();
    return open_stream(in, std::move(opened.stream), name, options);
}
