#include "host/clips/os_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "host/clips/clip_failure.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>

#include "host/system/error_text.h"
#include "host/system/text.h"
#include "host/system/unix_files.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
static_assert(sizeof(off_t) >= 8, "clips over 2 GB need 64-bit file offsets");
#endif

namespace y4m {

namespace {

#ifdef _WIN32
// ntdll's positional read, which no header of the toolchain declares.
constexpr NTSTATUS STATUS_END_OF_FILE_CODE = NTSTATUS(0xC0000011L);
struct NtFunctions {
    using Read = NTSTATUS(NTAPI *)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK, PVOID,
                                   ULONG, PLARGE_INTEGER, PULONG);
    using ErrorOf = ULONG(NTAPI *)(NTSTATUS);
    Read read;
    ErrorOf error_of;
};
const NtFunctions &nt() {
    static const NtFunctions functions = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return NtFunctions{
            reinterpret_cast<NtFunctions::Read>(
                reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtReadFile"))),
            reinterpret_cast<NtFunctions::ErrorOf>(
                reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlNtStatusToDosError")))};
    }();
    return functions;
}
#endif

}  // namespace

#ifdef _WIN32
OsFile::~OsFile() { CloseHandle(h_); }
#else
OsFile::~OsFile() { ::close(fd_); }
#endif

std::int64_t OsFile::read_at(std::int64_t offset, void *buffer, std::size_t n, std::string &error) const {
    unsigned char *to = static_cast<unsigned char *>(buffer);
    std::size_t got = 0;
    while (got < n) {
#ifdef _WIN32
        // NtReadFile with no completion value: ReadFile given an OVERLAPPED
        // passes one, which costs a round trip to the wineserver per read.
        LARGE_INTEGER position;
        position.QuadPart = offset + std::int64_t(got);
        IO_STATUS_BLOCK io{};
        const ULONG ask = ULONG(std::min<std::size_t>(n - got, std::size_t{1} << 30));
        const NTSTATUS status =
            nt().read(h_, nullptr, nullptr, nullptr, &io, to + got, ask, &position, nullptr);
        if (status == STATUS_END_OF_FILE_CODE) break;
        if (status < 0) {
            error = error_text(nt().error_of(status));
            return -1;
        }
        const std::size_t read = std::size_t(io.Information);
#else
        const ssize_t read = ::pread(fd_, to + got, n - got, off_t(offset + std::int64_t(got)));
        if (read < 0) {
            if (errno == EINTR) continue;
            error = errno_text(errno);
            return -1;
        }
#endif
        if (read == 0) break;
        got += std::size_t(read);
    }
    return std::int64_t(got);
}

std::int64_t OsFile::size() const {
#ifdef _WIN32
    LARGE_INTEGER size;
    return GetFileSizeEx(h_, &size) ? size.QuadPart : -1;
#else
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? std::int64_t(st.st_size) : -1;
#endif
}

bool OsFile::write_all(const void *buffer, std::size_t n, std::string &error) {
    const unsigned char *from = static_cast<const unsigned char *>(buffer);
    while (n > 0) {
#ifdef _WIN32
        DWORD wrote = 0;
        if (!WriteFile(h_, from, DWORD(std::min<std::size_t>(n, std::size_t{1} << 30)), &wrote,
                       nullptr)) {
            error = error_text(GetLastError());
            return false;
        }
#else
        const ssize_t wrote = ::write(fd_, from, n);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            error = errno_text(errno);
            return false;
        }
#endif
        if (wrote == 0) {
            error = "nothing could be written";
            return false;
        }
        from += wrote;
        n -= std::size_t(wrote);
    }
    return true;
}

namespace {

#ifdef _WIN32
// Under Wine on Linux, the path opened in this process with Linux's rules (a
// descriptor such as /dev/fd/63 is this program's, a name is kept byte for
// byte) and handed to Wine as a handle.
HANDLE open_unix(const std::string &path) {
    namespace ux = unix_files;
    int fd;
    if (const int named = ux::descriptor_named(path); named >= 0) {
        if (!ux::descriptor_passed(named))
            fail(path, "cannot open: no descriptor " + std::to_string(named) + " was passed to this program");
        if (ux::access_mode(named) == ux::WRONLY)
            fail(path, "cannot open: descriptor " + std::to_string(named) + " is open for writing only");
        fd = ux::duplicate(named);
    } else {
        const std::string unix_path = ux::path_of(path);
        if (unix_path.empty()) fail(path, "cannot open: not a path to a file on this system");
        // A named pipe opened without waiting would count as its reader, and
        // a writer could come and go before the open that waits.
        ux::Status named_pipe;
        const bool pipe = ux::status(unix_path, named_pipe, true) >= 0 && named_pipe.type() == ux::FIFO;
        fd = ux::open(unix_path, ux::RDONLY | ux::NOCTTY | ux::CLOEXEC | (pipe ? 0 : ux::NONBLOCK));
    }
    if (fd < 0) fail(path, "cannot open: " + ux::error_text(-fd));
    ux::Status st;
    const int r = ux::status(fd, st);
    if (r < 0 || st.type() == ux::FOLDER) {
        ux::close(fd);
        if (r < 0) fail(path, "cannot open: " + ux::error_text(-r));
        fail(path, "is a directory, not a clip");
    }
    ux::set_blocking(fd);
    const HANDLE h = ux::handle_of(fd, GENERIC_READ);
    ux::close(fd);
    if (h == INVALID_HANDLE_VALUE) fail(path, "cannot open: Wine gave no handle for it");
    return h;
}

// A named pipe opened before its writer: Wine opens it without waiting for
// one, and a read with no writer yet finds the end, as if the stream had
// ended. So the pipe is opened for writing too, which makes this program a
// writer: the first read then waits for the real writer's first byte, and
// the end comes once that writer has gone. That byte, or EOF when the pipe
// cannot be opened so (the stream is then read as it is).
int first_byte_of_named_pipe(const std::wstring &path, HANDLE reader) {
    const HANDLE writer = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return EOF;
    unsigned char byte = 0;
    DWORD got = 0;
    const BOOL read = ReadFile(reader, &byte, 1, &got, nullptr);
    CloseHandle(writer);
    return read && got == 1 ? byte : EOF;
}
#endif

}  // namespace

Opened open_path(const std::string &path) {
    Opened opened;
#ifdef _WIN32
    HANDLE h = unix_files::available() ? open_unix(path) : INVALID_HANDLE_VALUE;
    int first = EOF;  // a named pipe's first byte, read at open
    if (h == INVALID_HANDLE_VALUE) {
        const std::wstring wide = utf8_to_wide(path);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            fail(path, "is a directory, not a clip");
        h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) fail(path, "cannot open: " + error_text(GetLastError()));
        if (GetFileType(h) == FILE_TYPE_PIPE) first = first_byte_of_named_pipe(wide, h);
    }
    if (GetFileType(h) == FILE_TYPE_DISK) {
        opened.file = std::make_unique<OsFile>(h);
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h, &size))
            fail(path, "cannot find the file size: " + error_text(GetLastError()));
        opened.size = size.QuadPart;
        return opened;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        fail(path, "cannot open: " + errno_text(errno));
    }
    opened.stream.reset(_fdopen(fd, "rb"));
    if (!opened.stream) {
        _close(fd);
        fail(path, "cannot open: " + errno_text(errno));
    }
    if (first != EOF) std::ungetc(first, opened.stream.get());
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(path, "cannot open: " + errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        fail(path, "cannot open: " + errno_text(code));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        fail(path, "is a directory, not a clip");
    }
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        opened.file = std::make_unique<OsFile>(fd);
        opened.size =
            S_ISREG(st.st_mode) ? std::int64_t(st.st_size) : std::int64_t(::lseek(fd, 0, SEEK_END));
        if (opened.size < 0) fail(path, "cannot find the size: " + errno_text(errno));
        return opened;
    }
    // A pipe, a terminal, a character device (/dev/stdin, /dev/zero): a stream.
    opened.stream.reset(::fdopen(fd, "rb"));
    if (!opened.stream) {
        const int code = errno;
        ::close(fd);
        fail(path, "cannot open: " + errno_text(code));
    }
#endif
    return opened;
}

namespace {

// The folder for temporary files: $TMPDIR, else /tmp. Under Wine the variable
// comes through as a Unix path, and Wine turns it into one of its drive paths;
// the prefix's own temporary folder would put a whole stream inside the prefix.
#ifdef _WIN32
std::wstring temporary_folder() {
    const wchar_t *unix_dir = _wgetenv(L"TMPDIR");
    const std::wstring dir = unix_dir && *unix_dir ? unix_dir : L"/tmp";
    using DosName = wchar_t *(CDECL *)(const char *);
    const auto dos_name = reinterpret_cast<DosName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (dos_name) {
        if (wchar_t *converted = dos_name(wide_to_utf8(dir).c_str())) {
            std::wstring out = converted;
            HeapFree(GetProcessHeap(), 0, converted);
            return out;
        }
        return dir;
    }
    if (unix_dir && *unix_dir) return dir;
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, path);
    return n > 0 && n <= MAX_PATH ? std::wstring(path, n) : L".";
}
#endif

}  // namespace

// A read-write temporary file that is gone once it is closed, also when the
// program is stopped: unlinked at once here, deleted on close under Windows.
std::unique_ptr<OsFile> temporary_file(const std::string &name) {
#ifdef _WIN32
    if (unix_files::available()) {
        // Under Wine on Linux, Linux's own: a file of no name where the file
        // system has them, else a new name removed at once; for this user only.
        namespace ux = unix_files;
        const char *env = std::getenv("TMPDIR");
        const std::string dir = env && *env ? env : "/tmp";
        int fd = ux::open(dir, ux::RDWR | ux::TMPFILE | ux::CLOEXEC, 0600);
        if (fd == -ux::E_OPNOTSUPP || fd == -ux::E_ISDIR || fd == -ux::E_INVAL) {
            const std::string path = dir + (dir.back() == '/' ? "" : "/") + "velthane-spool-" + ux::random_name();
            fd = ux::open(path, ux::RDWR | ux::CREAT | ux::EXCL | ux::NOFOLLOW | ux::CLOEXEC, 0600);
            if (fd >= 0) ux::remove(path);
        }
        if (fd < 0)
            fail(name, "cannot create a temporary file in " + dir + " to hold the input: " + ux::error_text(-fd));
        const HANDLE h = ux::handle_of(fd, GENERIC_READ | GENERIC_WRITE);
        ux::close(fd);
        if (h == INVALID_HANDLE_VALUE)
            fail(name, "cannot create a temporary file in " + dir + " to hold the input: Wine gave no handle for it");
        return std::make_unique<OsFile>(h);
    }
    const std::wstring dir = temporary_folder();
    const std::wstring base =
        dir + (dir.empty() || dir.back() == L'\\' || dir.back() == L'/' ? L"" : L"\\") +
        L"velthane-spool-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = base + std::to_wstring(counter++) + L".tmp";
        const HANDLE h =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) return std::make_unique<OsFile>(h);
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            fail(name, "cannot create a temporary file in " + wide_to_utf8(dir) +
                           " to hold the input: " + error_text(code));
    }
    fail(name, "cannot create a temporary file in " + wide_to_utf8(dir) + " to hold the input");
#else
    const char *env = std::getenv("TMPDIR");
    const std::string dir = env && *env ? env : "/tmp";
    std::string path = dir + (dir.back() == '/' ? "" : "/") + "velthane-spool.XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        fail(name, "cannot create a temporary file in " + dir +
                       " to hold the input: " + errno_text(errno));
    ::unlink(path.c_str());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return std::make_unique<OsFile>(fd);
#endif
}

std::unique_ptr<OsFile> standard_input_file(const std::string &name) {
#ifdef _WIN32
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    LARGE_INTEGER zero{}, at{};
    if (in == INVALID_HANDLE_VALUE || !in || GetFileType(in) != FILE_TYPE_DISK ||
        !SetFilePointerEx(in, zero, &at, FILE_CURRENT) || at.QuadPart != 0)
        return nullptr;
    HANDLE copy;
    if (!DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        fail(name, "cannot open: " + error_text(GetLastError()));
    return std::make_unique<OsFile>(copy);
#else
    struct stat st {};
    if (::fstat(0, &st) != 0 || !S_ISREG(st.st_mode) || ::lseek(0, 0, SEEK_CUR) != 0)
        return nullptr;
    const int copy = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) fail(name, "cannot open: " + errno_text(errno));
    return std::make_unique<OsFile>(copy);
#endif
}

}  // namespace y4m
