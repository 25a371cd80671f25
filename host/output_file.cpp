/*
 * Creates directories and writes output files so that a target on disk changes only once its new
 * content is complete. The OutputFile constructor tests the path and opens a temporary file beside
 * it, write fills that file, and finish closes it and moves it over the target. The member file_
 * tells the state: while it is set the file is unfinished, and the destructor then discards the
 * temporary file. Callers must therefore call finish, or the output is lost. Failures are thrown
 * as OutputError.
 */
#include "host/output_file.h"

#include <direct.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_directory(const std::string &path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// "", "/", "\", "Z:" and "Z:\": nothing to create.
bool is_root(const std::string &path) {
    if (path.empty()) return true;
    if (path.size() == 1) return is_separator(path[0]);
    return path[1] == ':' && (path.size() == 2 || (path.size() == 3 && is_separator(path[2])));
}

}  // namespace

// Works from the top down by calling itself on the parent first. For "out/a/" the trailing
// separator goes, then the parent "out/" is trimmed to "out" and made, then "out/a".
void make_directories(const std::string &path) {
    std::string dir = path;
    while (dir.size() > 1 && is_separator(dir.back()) && !is_root(dir)) dir.pop_back();
    if (is_root(dir) || is_directory(dir)) return;
    const size_t slash = dir.find_last_of("/\\");
    if (slash != std::string::npos) {
        std::string parent = dir.substr(0, slash + 1);
        if (!is_root(parent)) make_directories(parent);
    }
    if (_mkdir(dir.c_str()) == 0) return;
    // Saved at once, because the directory test that follows may change errno.
    const int error = errno;
    if (is_directory(dir)) return;  // made meanwhile
    throw OutputError(dir + ": cannot create the directory (" +
                      (error == EEXIST ? std::string("a file of that name is in the way")
                                       : std::string(std::strerror(error))) +
                      ")");
}

std::string path_in(const std::string &dir, const std::string &name) {
    if (dir.empty()) return name;
    return is_separator(dir.back()) ? dir + name : dir + "/" + name;
}

OutputFile::OutputFile(const std::string &path) : path_(path) {
    if (path == "-") {
        file_ = stdout;
        return;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        fail("it is a directory");
    // Without this test the temporary file would open normally and the refusal would come only
    // when finish tries to replace the target.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        fail(std::strerror(EACCES));
    // Only a file on disk is replaced; a device such as /dev/null (whose
    // attributes Wine does not give) or a pipe is written as it is.
    bool direct = false;
    // OPEN_EXISTING neither creates nor truncates, so this probe leaves the target as it was. If
    // it fails, the path is treated as a file on disk.
    HANDLE existing = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        direct = GetFileType(existing) != FILE_TYPE_DISK;
        CloseHandle(existing);
    }
    // The process id keeps two runs with the same target apart: plot.svg in process 1234 is
    // written as plot.svg.1234.part.
    if (!direct) part_ = path + "." + std::to_string(GetCurrentProcessId()) + ".part";
    file_ = std::fopen(direct ? path.c_str() : part_.c_str(), "wb");
    if (!file_) fail(std::strerror(errno));
}

OutputFile::~OutputFile() {
    if (file_ && file_ != stdout) std::fclose(file_);
    if (file_ && !part_.empty()) std::remove(part_.c_str());
}

void OutputFile::write(const std::string &bytes) {
    if (!file_) fail("already closed");
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail(std::strerror(errno));
}

void OutputFile::finish() {
    if (!file_) return;
    std::FILE *file = file_;
    // Cleared first, so that a second finish does nothing and the destructor leaves the closed
    // file alone.
    file_ = nullptr;
    bool failed = std::fflush(file) != 0 || std::ferror(file);
    int error = errno;
    // fclose comes before the test of failed, so the file is closed even after an error; Windows
    // could not remove or move it while open.
    if (file != stdout && std::fclose(file) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (failed) {
        if (!part_.empty()) std::remove(part_.c_str());
        fail(std::strerror(error));
    }
    if (!part_.empty() && !MoveFileExA(part_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD code = GetLastError();
        std::remove(part_.c_str());
        fail(code == ERROR_ACCESS_DENIED ? std::strerror(EACCES)
                                         : "cannot replace it, error " + std::to_string(code));
    }
}

void OutputFile::fail(const std::string &reason) const {
    throw OutputError((path_ == "-" ? std::string("standard output") : path_) + ": cannot write (" +
                      reason + ")");
}

void write_file(const std::string &path, const std::string &bytes) {
    OutputFile file(path);
    file.write(bytes);
    file.finish();
}
