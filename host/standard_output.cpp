#include "host/standard_output.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/clip.h"
#include "host/error_text.h"
#include "host/output_file.h"

namespace {

std::mutex mutex;
std::string failure;  // the first write that failed, in words; guarded by mutex
std::thread relay;
HANDLE target = INVALID_HANDLE_VALUE;  // the real standard output, while relayed

void fail(const std::string &reason) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failure.empty()) failure = reason;
}

std::string first_failure() {
    std::lock_guard<std::mutex> lock(mutex);
    return failure;
}

// Copies the pipe to the real standard output until the pipe closes; after a
// failure it goes on reading, so that the program never blocks on a full pipe.
void run_relay(HANDLE from, HANDLE to) {
    static char buffer[1 << 16];
    bool failed = false;
    DWORD n;
    while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        for (DWORD done = 0; !failed && done < n;) {
            DWORD written = 0;
            if (!WriteFile(to, buffer + done, n - done, &written, nullptr) || written == 0) {
                fail(error_text(GetLastError()));
                failed = true;
            }
            done += written;
        }
    }
    CloseHandle(from);
}

// The reason for a failure the C library saw on a console or other device,
// where its errno is the system's (ENOSPC for /dev/full).
std::string library_failure() {
    if (errno) return std::strerror(errno);
    const DWORD code = GetLastError();
    return code != ERROR_SUCCESS ? error_text(code) : "Input/output error";
}

}  // namespace

void take_over_standard_output() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr) return;
    const DWORD type = GetFileType(out);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) return;
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, nullptr, 1 << 16)) return;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        return;
    }
    std::fflush(stdout);
    // The C library's descriptor 1 becomes the pipe; the real handle stays
    // with the relay (the library's duplicate of it is closed by _dup2).
    HANDLE real;
    if (!DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &real, 0, FALSE,
                         DUPLICATE_SAME_ACCESS) ||
        _dup2(fd, 1) != 0) {
        _close(fd);
        CloseHandle(read_end);
        return;
    }
    _close(fd);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    target = real;
    relay = std::thread(run_relay, read_end, real);
}

void check_standard_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail(library_failure());
    const std::string reason = first_failure();
    if (!reason.empty()) throw OutputError("standard output: cannot write (" + reason + ")");
}

void flush_output(std::FILE *out) {
    if (out == stdout) {
        static ULONGLONG last = 0;
        const ULONGLONG now = GetTickCount64();
        if (now - last >= 100) {
            last = now;
            return check_standard_output();
        }
        std::string reason = first_failure();
        if (reason.empty() && std::ferror(stdout)) reason = library_failure();
        if (!reason.empty()) throw OutputError("standard output: cannot write (" + reason + ")");
        return;
    }
    if (std::fflush(out) != 0 || std::ferror(out))
        throw OutputError(std::string("cannot write the output (") + library_failure() + ")");
}

std::string finish_standard_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fail(library_failure());
    if (relay.joinable()) {
        // Closing descriptor 1 closes the pipe's last write end: the relay
        // writes what is left, sees the end and returns.
        std::fclose(stdout);
        relay.join();
        if (!CloseHandle(target)) fail(error_text(GetLastError()));
    }
    return first_failure();
}

void print_clip_warning(const Clip &clip) {
    const std::string warning = clip.warning();
    if (!warning.empty()) std::fprintf(stderr, "velthane-host: warning: %s\n", warning.c_str());
}
