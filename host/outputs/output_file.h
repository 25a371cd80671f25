// Files the commands write: pictures, tables and plots a user asked for.
// Paths are UTF-8; files are created with the wide functions.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "host/system/errors.h"
#include "host/system/text.h"

// Creates directory path and any missing parents; an existing directory is
// fine. Throws OutputError when one cannot be created or a file is in the way.
void make_directories(const std::string &path);

// Throws OutputError unless a file can be created in directory path (tried
// with a file that is removed at once), so that a folder that cannot be
// written fails before any long work.
void check_writable_directory(const std::string &path);

// dir and name joined by one separator.
std::string path_in(const std::string &dir, const std::string &name);

// Whether paths a and b name the same file, spelled the same way or not
// (another case, "." and "..", a relative and an absolute path, a link);
// either may not exist yet. Devices (NUL, /dev/null) are never the same file.
bool same_file(const std::string &a, const std::string &b);

// A file opened for writing at once, so that a path that cannot be written
// fails before any long work; "-" is standard output. A regular file is
// written under a temporary name beside it, `.NAME.velthane-partial-PID`,
// and takes its place only when finished: a run that fails or is interrupted
// leaves no part-written file and whatever the path held before. A run killed
// outright leaves the temporary file, which the next run writing that path
// removes. A device or pipe is written directly. Every failure, the last
// flush and close included, throws OutputError naming the real reason.
class OutputFile {
public:
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    const std::string &path() const { return path_; }
    bool is_standard_output() const { return path_ == "-"; }
    void write(const std::string &bytes);
    // Flushes, closes unless it is standard output, and puts the file in its
    // place; throws on failure.
    void finish();

private:
    [[noreturn]] void fail(const std::string &reason) const;
    void flush();

    std::string path_;
    std::wstring part_;  // what is written until finish; empty: path_ itself
    HANDLE file_ = INVALID_HANDLE_VALUE;
    bool open_ = false;
    std::string buffer_;
};

// Writes bytes to path, replacing what it held.
void write_file(const std::string &path, const std::string &bytes);

// The prefix of the temporary names under which files named name are written.
std::string partial_prefix(const std::string &name);
