// Files the commands write: pictures, tables and plots a user asked for.
// Paths are UTF-8; files are created with the wide functions.
#pragma once

#include <windows.h>

#include <cstdio>
#include <initializer_list>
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
// (another case, "." and "..", a relative and an absolute path, a link, or a
// descriptor such as /dev/stdin that is that file); either may not exist yet.
// Devices (/dev/null) and pipes are never the same file.
bool same_file(const std::string &a, const std::string &b);

// Whether path is standard output by name: "-", /dev/stdout, /dev/fd/1.
bool names_standard_output(const std::string &path);

// A file opened for writing at once, so that a path that cannot be written
// fails before any long work; a name of standard output is standard output.
// A regular file is written under a temporary name beside it,
// `.NAME.velthane-partial-RANDOM`, created afresh (never through a link) and
// locked while this run lives, and takes its place only when finished: a run
// that fails or is interrupted leaves no part-written file and whatever the
// path held before. A run killed outright leaves the temporary file, which the
// next run writing that path removes (a regular file that no live run holds,
// nothing else). A device, a pipe or a descriptor (/dev/stderr, /dev/fd/N) is
// written directly; a named pipe with no reader yet is waited for. Every
// failure, the last write and close included, throws OutputError naming the
// real reason.
class OutputFile {
public:
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    const std::string &path() const { return path_; }
    bool is_standard_output() const { return kind_ == Kind::STANDARD_OUTPUT; }
    void write(const std::string &bytes);
    // Every byte out and on disk, the file still under its temporary name.
    void complete();
    // The completed file in its place.
    void commit();
    void finish() {
        complete();
        commit();
    }

private:
    enum class Kind { STANDARD_OUTPUT, DIRECT, REPLACED };
    [[noreturn]] void fail(const std::string &reason) const;
    void flush();
    void open_direct(const std::string &unix_path);
    void open_temporary(const std::string &unix_path);
    void open_windows();
    void close_file();

    std::string path_;
    Kind kind_ = Kind::DIRECT;
    int fd_ = -1;                       // under Wine on Linux
    HANDLE file_ = INVALID_HANDLE_VALUE;  // elsewhere
    std::string target_, part_;         // Linux paths: the file, the temporary one until it is in place
    std::wstring wide_part_;            // the temporary one, elsewhere
    bool open_ = false, completed_ = false;
    std::string buffer_;
};

// Completes every file, then puts each in its place: a failure in any leaves
// every one of them as it was.
void finish_all(std::initializer_list<OutputFile *> files);

// Writes bytes to path, replacing what it held.
void write_file(const std::string &path, const std::string &bytes);

// The prefix of the temporary names under which files named name are written
// (of a long name, its first bytes, so that the temporary name is a valid one).
std::string partial_prefix(const std::string &name);
