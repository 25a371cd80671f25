#include "host/outputs/standard_output.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/clips/clip.h"
#include "host/system/error_text.h"
#include "host/system/errors.h"

namespace {

std::string failure;  // the first failure, in words

// Why a write to standard output failed. The C library keeps no good reason:
// a short write to a file on a full disk reads "Invalid argument" and leaves
// no system error, a closed pipe's error is gone after the next system call.
// So one byte, a line end, is written again with the system's own call, which
// fails for the same reason and says which ("No space left on device",
// "Broken pipe"). The output is incomplete already; a line end added to it
// loses nothing.
std::string reason_of_failure() {
    const HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    if (out == INVALID_HANDLE_VALUE) return error_text(ERROR_INVALID_HANDLE);
    DWORD written = 0;
    if (!WriteFile(out, "\n", 1, &written, nullptr)) return error_text(GetLastError());
    if (errno == ENOSPC || errno == EPIPE || errno == EIO) return std::strerror(errno);
    return "a write was cut short";
}

bool flushed() {
    Printing printing;
    return std::fflush(stdout) == 0;
}

void check(bool flush) {
    if (failure.empty() && ((flush && !flushed()) || std::ferror(stdout)))
        failure = reason_of_failure();
    if (!failure.empty()) throw OutputError("standard output: cannot write (" + failure + ")");
}

}  // namespace

void check_standard_output() { check(true); }

void flush_output(std::FILE *out) {
    if (out == stdout) {
        static ULONGLONG last = 0;
        const ULONGLONG now = GetTickCount64();
        const bool flush = now - last >= 100;
        if (flush) last = now;
        return check(flush);
    }
    if (std::fflush(out) != 0 || std::ferror(out))
        throw OutputError(std::string("cannot write the output (") + std::strerror(errno) + ")");
}

std::string finish_standard_output() {
    try {
        check(true);
    } catch (const OutputError &) {
        return failure;
    }
    // The close of a file can report what the writes did not (a file system
    // that writes back late).
    if (std::fclose(stdout) != 0 && failure.empty())
        failure = GetLastError() != ERROR_SUCCESS ? error_text(GetLastError()) : std::strerror(errno);
    return failure;
}

void print_clip_warning(const Clip &clip) {
    const std::string warning = clip.warning();
    if (!warning.empty()) std::fprintf(stderr, "velthane-host: warning: %s\n", warning.c_str());
}
