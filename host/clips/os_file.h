// Files as the clip reader opens them: a file read at explicit offsets, a
// stream, a temporary file that vanishes when closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace y4m {

// An open file read at explicit offsets, so any number of threads can read at
// once with no shared position; written only by the spool, from one thread.
class OsFile {
public:
#ifdef _WIN32
    explicit OsFile(void *handle) : h_(handle) {}  // a HANDLE, kept out of this header with <windows.h>
#else
    explicit OsFile(int fd) : fd_(fd) {}
#endif
    ~OsFile();
    OsFile(const OsFile &) = delete;
    OsFile &operator=(const OsFile &) = delete;

    // Reads n bytes at offset; fewer only where the file ends. -1 on an error, described in error.
    std::int64_t read_at(std::int64_t offset, void *buffer, std::size_t n, std::string &error) const;
    // The file's size in bytes; -1 if it has none.
    std::int64_t size() const;
    // Appends all n bytes, or describes in error why not.
    bool write_all(const void *buffer, std::size_t n, std::string &error);

private:
#ifdef _WIN32
    void *h_;
#else
    int fd_;
#endif
};

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<std::FILE, FileCloser>;

// A path opened for reading: a file with a size that can be read anywhere, or a stream.
struct Opened {
    std::unique_ptr<OsFile> file;
    std::int64_t size = 0;
    Stream stream;
};

// The path opened for reading; a failure is thrown as a ClipError naming it.
Opened open_path(const std::string &path);

// A read-write temporary file in $TMPDIR (else /tmp) that is gone once it is
// closed, also when the program is stopped; name is the input it holds.
std::unique_ptr<OsFile> temporary_file(const std::string &name);

// Standard input when it is a file read from its start, as a file of its own; else null.
std::unique_ptr<OsFile> standard_input_file(const std::string &name);

}  // namespace y4m
