// Files the commands write: pictures, tables and plots a user asked for.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "host/text.h"

// A file or directory that cannot be created or written; what() is one line
// naming it and the reason.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates directory path and any missing parents; an existing directory is
// fine. Throws OutputError when one cannot be created or a file is in the way.
void make_directories(const std::string &path);

// dir and name joined by one separator.
std::string path_in(const std::string &dir, const std::string &name);

// A file opened for writing at once, so that a path that cannot be written
// fails before any long work; "-" is standard output. A regular file is
// written beside its path and takes its place only when finished: a run that
// fails leaves no part-written file and whatever the path held before. A
// device or pipe is written directly. Every failure, the last flush and close
// included, throws OutputError.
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

    std::string path_;
    std::string part_;  // what is written until finish; empty: path_ itself
    std::FILE *file_ = nullptr;
};

// Writes bytes to path, replacing what it held.
void write_file(const std::string &path, const std::string &bytes);

