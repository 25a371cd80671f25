// YUV4MPEG2 reader. A file: the header and every frame header are checked at
// open and the frames' offsets kept; each frame is then one positional read,
// from any number of threads at once. A stream (standard input, a pipe, a
// device) is read in one pass, frame after frame in one frame's memory, or
// copied frame by frame to a temporary file in $TMPDIR that is then read as a file.
#include "clip.h"
#include "convert.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>

#include "host/system/text.h"
#include "host/system/unix_files.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
static_assert(sizeof(off_t) >= 8, "clips over 2 GB need 64-bit file offsets");
#endif

namespace {

constexpr int MAX_SIDE = 16384;
constexpr std::int64_t MAX_PIXELS = std::int64_t{1} << 26;
// Header lines are short; the cap only stops a garbage file being read byte by byte to its end.
constexpr std::int64_t MAX_LINE = 65536;
// The most a stream is read or written in one go, and what a stream's frame
// buffer grows by at most beyond the bytes that have arrived.
constexpr std::size_t CHUNK = std::size_t{1} << 20;
// What a one-pass stream is read by at a time: a Linux pipe's default capacity.
// (Measured from ffmpeg at 1080p: 16 to 48 KiB or 96 KiB and over are slower.)
constexpr std::size_t PIPE_READ = std::size_t{64} << 10;
// How often a spooling stream reports its progress, in bytes.
constexpr std::int64_t SPOOL_REPORT = std::int64_t{16} << 20;

// Keeps a message on one line whatever bytes the file or the path holds.
std::string printable(std::string_view s, std::size_t max = std::string_view::npos) {
    std::string out;
    for (unsigned char c : s.substr(0, max)) out += c < 0x20 || c == 0x7f ? '?' : char(c);
    if (s.size() > max) out += "...";
    return out;
}

[[noreturn]] void fail(const std::string &name, const std::string &problem) {
    throw ClipError(printable(name) + ": " + problem);
}

std::string errno_text(int code) { return std::strerror(code); }

// ---------------------------------------------------------------- files

#ifdef _WIN32
// The system's words for an error, without the number.
std::string windows_error(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "No such file or directory";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "the file is locked by another program";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "No space left on device";
    default: break;
    }
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring words = n && text ? std::wstring(text, n) : L"";
    if (text) LocalFree(text);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                              words.back() == L'.' || words.back() == L' '))
        words.pop_back();
    return words.empty() ? "an unknown system error" : wide_to_utf8(words);
}
#endif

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

// An open file read at explicit offsets, so any number of threads can read at
// once with no shared position; written only by the spool, from one thread.
class OsFile {
public:
#ifdef _WIN32
    explicit OsFile(HANDLE h) : h_(h) {}
    ~OsFile() { CloseHandle(h_); }
#else
    explicit OsFile(int fd) : fd_(fd) {}
    ~OsFile() { ::close(fd_); }
#endif
    OsFile(const OsFile &) = delete;
    OsFile &operator=(const OsFile &) = delete;

    // Reads n bytes at offset; fewer only where the file ends. -1 on an error, described in error.
    std::int64_t read_at(std::int64_t offset, void *buffer, std::size_t n,
                         std::string &error) const {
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
                error = windows_error(nt().error_of(status));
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

    // The file's size in bytes; -1 if it has none.
    std::int64_t size() const {
#ifdef _WIN32
        LARGE_INTEGER size;
        return GetFileSizeEx(h_, &size) ? size.QuadPart : -1;
#else
        struct stat st {};
        return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? std::int64_t(st.st_size) : -1;
#endif
    }

    // Appends all n bytes, or describes in error why not.
    bool write_all(const void *buffer, std::size_t n, std::string &error) {
        const unsigned char *from = static_cast<const unsigned char *>(buffer);
        while (n > 0) {
#ifdef _WIN32
            DWORD wrote = 0;
            if (!WriteFile(h_, from, DWORD(std::min<std::size_t>(n, std::size_t{1} << 30)), &wrote,
                           nullptr)) {
                error = windows_error(GetLastError());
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

private:
#ifdef _WIN32
    HANDLE h_;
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

#ifdef _WIN32
// Under Wine on Linux, the path opened in this process with Linux's rules (a
// descriptor such as /dev/fd/63 is this program's, a name is kept byte for
// byte) and handed to Wine as a handle; INVALID_HANDLE_VALUE for a named pipe,
// which Wine opens.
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
        fd = ux::open(unix_path, ux::RDONLY | ux::NOCTTY | ux::NONBLOCK | ux::CLOEXEC);
    }
    if (fd < 0) fail(path, "cannot open: " + ux::error_text(-fd));
    ux::Status st;
    const int r = ux::status(fd, st);
    if (r < 0 || st.type() == ux::FOLDER || (st.type() == ux::FIFO && ux::descriptor_named(path) < 0)) {
        ux::close(fd);
        if (r < 0) fail(path, "cannot open: " + ux::error_text(-r));
        if (st.type() == ux::FOLDER) fail(path, "is a directory, not a clip");
        return INVALID_HANDLE_VALUE;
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
        if (h == INVALID_HANDLE_VALUE) fail(path, "cannot open: " + windows_error(GetLastError()));
        if (GetFileType(h) == FILE_TYPE_PIPE) first = first_byte_of_named_pipe(wide, h);
    }
    if (GetFileType(h) == FILE_TYPE_DISK) {
        opened.file = std::make_unique<OsFile>(h);
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h, &size))
            fail(path, "cannot find the file size: " + windows_error(GetLastError()));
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
                           " to hold the input: " + windows_error(code));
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

// ---------------------------------------------------------------- scanning

// Bytes of a file through a small buffer, at a position that can be set anywhere.
class FileScanner {
public:
    FileScanner(const std::string &name, const OsFile &file, std::int64_t size)
        : name_(name), file_(file), size_(size) {}

    std::int64_t position() const { return pos_; }
    void seek(std::int64_t pos) { pos_ = pos; }
    bool ended() const { return ended_; }

    // The next byte, or EOF at the end; a read error is thrown.
    int get() {
        if (pos_ < start_ || pos_ >= start_ + std::int64_t(got_)) {
            std::string error;
            const std::size_t want =
                std::size_t(std::clamp<std::int64_t>(size_ - pos_, 0, sizeof buffer_));
            const std::int64_t got = want ? file_.read_at(pos_, buffer_, want, error) : 0;
            if (got < 0) fail(name_, "cannot read: " + error);
            start_ = pos_;
            got_ = std::size_t(got);
            if (got_ == 0) {
                ended_ = true;
                return EOF;
            }
        }
        return buffer_[pos_++ - start_];
    }

private:
    const std::string &name_;
    const OsFile &file_;
    std::int64_t size_, pos_ = 0, start_ = 0;
    std::size_t got_ = 0;
    bool ended_ = false;
    unsigned char buffer_[4096];
};

// Bytes of a stream, in order.
class StreamScanner {
public:
    // ended runs once, where the stream first ends (see OpenOptions::stream_ended).
    StreamScanner(std::string name, std::FILE *f, std::function<void()> ended = {})
        : name_(std::move(name)), f_(f), on_end_(std::move(ended)) {}

    std::int64_t position() const { return pos_; }
    bool ended() const { return ended_; }

    int get() {
        const int c = std::getc(f_);
        if (c == EOF) {
            if (std::ferror(f_)) fail(name_, "cannot read: " + errno_text(errno));
            end();
            return EOF;
        }
        ++pos_;
        return c;
    }

    // Up to n bytes; fewer only at the end of the stream.
    std::size_t read(void *buffer, std::size_t n) {
        const std::size_t got = std::fread(buffer, 1, n, f_);
        if (got < n && std::ferror(f_)) fail(name_, "cannot read: " + errno_text(errno));
        pos_ += std::int64_t(got);
        if (got < n) end();
        return got;
    }

private:
    void end() {
        if (ended_) return;
        ended_ = true;
        if (on_end_) on_end_();
    }

    std::string name_;
    std::FILE *f_;
    std::function<void()> on_end_;
    std::int64_t pos_ = 0;
    bool ended_ = false;
};

// Whether the next bytes are s; reads no further than the first mismatch.
template <class In>
bool expect(In &in, std::string_view s) {
    for (char c : s)
        if (in.get() != static_cast<unsigned char>(c)) return false;
    return true;
}

// The rest of the line without its '\n'; nullopt when the input ends first.
template <class In>
std::optional<std::string> line(In &in, const std::string &name, const std::string &what) {
    std::string s;
    for (int c; (c = in.get()) != '\n';) {
        if (c == EOF) return std::nullopt;
        if (static_cast<std::int64_t>(s.size()) >= MAX_LINE)
            fail(name, what + " longer than " + std::to_string(MAX_LINE) + " bytes");
        s += char(c);
    }
    return s;
}

std::optional<SampleFormat> parse_colour_space(std::string_view tag) {
    struct Layout {
        std::string_view name;
        int shift_x, shift_y;
        bool chroma;
    };
    static constexpr Layout layouts[] = {
        {"420", 1, 1, true}, {"422", 1, 0, true}, {"444", 0, 0, true}, {"mono", 0, 0, false}};
    for (const Layout &l : layouts) {
        if (!tag.starts_with(l.name)) continue;
        SampleFormat f{l.shift_x, l.shift_y, l.chroma, 8, false};
        std::string_view rest = tag.substr(l.name.size());
        if (rest.empty()) return f;
        if (l.name == "420" && (rest == "jpeg" || rest == "paldv" || rest == "mpeg2")) return f;
        // ffmpeg's high-bit-depth names: "420p10" for planar YUV, "mono16" for grey.
        if (l.chroma) {
            if (!rest.starts_with('p')) return std::nullopt;
            rest.remove_prefix(1);
        }
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), f.bits);
        if (ec != std::errc() || end != rest.data() + rest.size() || f.bits < 9 || f.bits > 16)
            return std::nullopt;
        return f;
    }
    return std::nullopt;
}

// The value of a "W" or "H" tag, range-checked before anything is sized from it.
int parse_side(const std::string &name, std::string_view tag, const char *what) {
    std::string_view digits = tag.substr(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc::invalid_argument || end != digits.data() + digits.size())
        fail(name, std::string("malformed ") + what + " '" + printable(tag, 32) + "'");
    if (ec != std::errc() || v < 1 || v > MAX_SIDE)
        fail(name, std::string(what) + " '" + printable(tag, 32) + "' out of range 1.." +
                       std::to_string(MAX_SIDE));
    return static_cast<int>(v);
}

struct Header {
    int width = 0, height = 0;
    SampleFormat format;
};

// The stream header, checked; refused at its first wrong byte.
template <class In>
Header read_header(In &in, const std::string &name) {
    constexpr std::string_view magic = "YUV4MPEG2";
    if (!expect(in, magic)) fail(name, "not a YUV4MPEG2 file");
    const int after_magic = in.get();
    if (after_magic != ' ' && after_magic != '\n') fail(name, "not a YUV4MPEG2 file");
    const std::optional<std::string> line_read =
        after_magic == ' ' ? line(in, name, "header line") : std::optional<std::string>("");
    if (!line_read) fail(name, "header line not terminated");

    Header h;
    bool full_range = false;
    std::string_view params = *line_read;
    while (!params.empty()) {
        const std::size_t cut = std::min(params.find(' '), params.size());
        const std::string_view tag = params.substr(0, cut);
        params.remove_prefix(std::min(cut + 1, params.size()));
        if (tag.empty()) continue;
        switch (tag[0]) {
        case 'W': h.width = parse_side(name, tag, "width"); break;
        case 'H': h.height = parse_side(name, tag, "height"); break;
        case 'C':
            if (auto parsed = parse_colour_space(tag.substr(1)))
                h.format = *parsed;
            else
                fail(name, "unsupported colour space '" + printable(tag, 32) + "'");
            break;
        case 'X':
            // ffmpeg's range tag: FULL for grey and the "yuvj" formats, LIMITED otherwise.
            if (tag == "XCOLORRANGE=FULL") full_range = true;
            if (tag == "XCOLORRANGE=LIMITED") full_range = false;
            break;
        default: break;  // interlacing, frame rate, aspect, comments: no bearing on the samples
        }
    }
    h.format.full_range = full_range;
    if (h.width == 0) fail(name, "no width (W) in the header");
    if (h.height == 0) fail(name, "no height (H) in the header");
    if (std::int64_t{h.width} * h.height > MAX_PIXELS)
        fail(name, std::to_string(h.width) + "x" + std::to_string(h.height) + " is more than " +
                       std::to_string(MAX_PIXELS) + " pixels");
    return h;
}

// What came where the next frame header should be.
struct FrameStart {
    enum Kind { FRAME, END, CUT } kind;
    std::string problem;  // for CUT: why the header is incomplete
};

// Reads "FRAME", its parameters and the newline. END: the input ended cleanly
// before it; CUT: the input ended inside it; anything else there is refused.
template <class In>
FrameStart read_frame_header(In &in, const std::string &name, std::int64_t index) {
    const std::string frame = "frame " + std::to_string(index);
    const std::int64_t start = in.position();
    const int first = in.get();
    if (first == EOF) return {FrameStart::END, ""};
    const std::string no_header = "no FRAME header at byte " + std::to_string(start);
    const bool marker = first == 'F' && expect(in, "RAME");
    const int after = marker ? in.get() : EOF;
    if (marker && after == '\n') return {FrameStart::FRAME, ""};
    if (marker && after == ' ') {
        if (line(in, name, "frame header")) return {FrameStart::FRAME, ""};
        return {FrameStart::CUT, "frame header not terminated"};
    }
    if (in.ended()) return {FrameStart::CUT, no_header};
    fail(name, frame + ": " + no_header);
}

std::string truncated(std::int64_t index, std::int64_t got, std::int64_t frame_bytes) {
    return "frame " + std::to_string(index) + " is truncated: " + std::to_string(got) + " of " +
           std::to_string(frame_bytes) + " bytes";
}

// The warning for a clip cut short after `complete` whole frames.
std::string cut_short(const std::string &name, std::int64_t complete, std::int64_t got,
                      std::int64_t frame_bytes) {
    return printable(name) + ": " + truncated(complete, got, frame_bytes) + "; the " +
           std::to_string(complete) +
           (complete == 1 ? " complete frame before it is" : " complete frames before it are") +
           " used";
}

// ---------------------------------------------------------------- clips

// Frames at known offsets of a file, read band by band (a few hundred rows of
// every plane, about BAND_BYTES, with a positional read per plane) and
// converted while the band is in the cache. Each read uses a buffer of its
// own, so threads reading at once share nothing but the file.
class Y4mFileClip final : public Clip {
public:
    static constexpr std::int64_t BAND_BYTES = std::int64_t{1} << 20;

    Y4mFileClip(std::string name, std::unique_ptr<OsFile> file, const Header &h,
                std::vector<std::int64_t> offsets, std::string warning)
        : Clip(std::move(name), h.width, h.height, static_cast<int>(offsets.size())),
          file_(std::move(file)),
          conversion_(h.format, h.width, h.height),
          offsets_(std::move(offsets)) {
        if (!warning.empty()) set_warning(std::move(warning));
        // A band is whole units: the luma rows of the conversion's band unit, with the chroma rows
        // that colour them.
        const Conversion &c = conversion_;
        const int unit = c.band_unit();
        const std::int64_t sample = c.format.bits == 8 ? 1 : 2;
        const std::int64_t chroma_rows = c.format.chroma ? unit >> c.format.shift_y : 0;
        const std::int64_t unit_bytes =
            (std::int64_t{unit} * c.width + 2 * chroma_rows * c.chroma_width) * sample;
        band_rows_ = int(std::min<std::int64_t>(
            std::max<std::int64_t>(BAND_BYTES / unit_bytes, 1) * unit, c.height));
        // Besides its own rows, a 4:2:0 band reads two chroma rows of each plane on either side.
        band_bytes_ = std::min(c.frame_bytes(), (band_rows_ / unit + 1) * unit_bytes +
                                                    (c.format.chroma && c.format.shift_y ? 8 * c.chroma_width * sample : 0));
    }

    void read_frame(int n, PIXEL_YC *dst, int pitch) override {
        if (n < 0 || n >= frame_count())
            fail(name(), "frame " + std::to_string(n) + " out of range 0.." +
                             std::to_string(frame_count() - 1));
        const Conversion &c = conversion_;
        const std::int64_t sample = c.format.bits == 8 ? 1 : 2;
        const std::int64_t row = c.width * sample, chroma_row = c.chroma_width * sample;
        Buffer buffer = take_buffer();
        try {
            for (int first = 0; first < c.height; first += band_rows_) {
                const int rows = std::min(band_rows_, c.height - first);
                unsigned char *luma = buffer.get(), *cb = luma + rows * row, *cr = cb;
                read(n, offsets_[n] + first * row, luma, rows * row);
                std::int64_t before = 0;  // chroma bytes read before the band's own first row
                if (c.format.chroma) {
                    const int from = c.band_chroma_first(first);
                    const std::int64_t chroma_rows = c.band_chroma_last(first + rows - 1) - from + 1;
                    const std::int64_t at = offsets_[n] + c.luma_bytes + from * chroma_row;
                    cr = cb + chroma_rows * chroma_row;
                    read(n, at, cb, chroma_rows * chroma_row);
                    read(n, at + c.chroma_bytes, cr, chroma_rows * chroma_row);
                    before = ((first >> c.format.shift_y) - from) * chroma_row;
                }
                convert_active_kernel().run(c, {luma, cb + before, cr + before, first, rows}, dst, pitch);
            }
        } catch (...) {
            give_back(std::move(buffer));
            throw;
        }
        give_back(std::move(buffer));
    }

private:
    using Buffer = std::unique_ptr<unsigned char[]>;

    void read(int n, std::int64_t offset, unsigned char *to, std::int64_t bytes) const {
        std::string error;
        const std::int64_t got = file_->read_at(offset, to, std::size_t(bytes), error);
        if (got != bytes)
            fail(name(), "frame " + std::to_string(n) + " cannot be read (" +
                             (got < 0 ? error : std::string("file shortened")) + ")");
    }

    // A band's bytes: one buffer per thread reading at the same moment, kept for the next read.
    Buffer take_buffer() {
        {
            std::lock_guard<std::mutex> lock(buffers_mutex_);
            if (!buffers_.empty()) {
                Buffer b = std::move(buffers_.back());
                buffers_.pop_back();
                return b;
            }
        }
        try {
            return Buffer(new unsigned char[std::size_t(band_bytes_)]);
        } catch (const std::bad_alloc &) {
            fail(name(), "no memory for " + std::to_string(band_bytes_) + " bytes of frame");
        }
    }
    void give_back(Buffer b) {
        std::lock_guard<std::mutex> lock(buffers_mutex_);
        buffers_.push_back(std::move(b));
    }

    int band_rows_ = 0;
    std::int64_t band_bytes_ = 0;
    std::unique_ptr<OsFile> file_;
    Conversion conversion_;
    std::vector<std::int64_t> offsets_;
    std::mutex buffers_mutex_;
    std::vector<Buffer> buffers_;
};

void add_offset(const std::string &name, std::vector<std::int64_t> &offsets, std::int64_t at) {
    // Only a file of countless tiny frames can get here; the 32-bit host may lack the memory.
    if (offsets.size() == static_cast<std::size_t>(INT_MAX)) fail(name, "too many frames");
    try {
        offsets.push_back(at);
    } catch (const std::bad_alloc &) {
        fail(name, "too many frames to index");
    }
}

std::unique_ptr<Clip> open_y4m_file(const std::string &name, std::unique_ptr<OsFile> file,
                                    std::int64_t size) {
    if (size == 0) fail(name, "empty file");
    FileScanner in(name, *file, size);
    const Header h = read_header(in, name);

    // Sizes from the header are only compared with the file's size here; nothing
    // is allocated from them until every frame has been found.
    const std::int64_t frame_bytes = Conversion(h.format, h.width, h.height).frame_bytes();
    std::vector<std::int64_t> offsets;
    std::string warning;
    for (;;) {
        const std::int64_t index = std::int64_t(offsets.size());
        const FrameStart start = read_frame_header(in, name, index);
        if (start.kind == FrameStart::END) break;
        if (start.kind == FrameStart::CUT) {
            if (offsets.empty()) fail(name, "frame 0: " + start.problem);
            warning = cut_short(name, index, 0, frame_bytes);
            break;
        }
        const std::int64_t data = in.position();
        if (size - data < frame_bytes) {
            if (offsets.empty()) fail(name, truncated(0, size - data, frame_bytes));
            warning = cut_short(name, index, size - data, frame_bytes);
            break;
        }
        add_offset(name, offsets, data);
        in.seek(data + frame_bytes);
    }
    if (offsets.empty()) fail(name, "no frames");
    return std::make_unique<Y4mFileClip>(name, std::move(file), h, std::move(offsets),
                                         std::move(warning));
}

// A stream's frame data into buffer, which grows as bytes arrive (by at most
// CHUNK beyond them, so a header promising a huge frame on a short stream
// costs nothing); the bytes read, frame_bytes unless the stream ended first.
// The stream is read PIPE_READ bytes at a time into bounce, which stays in
// the cache, and copied on from there: a pipe's reader and writer take turns
// to copy under the pipe's lock, and a reader copying straight into a frame
// buffer the cache no longer holds keeps the writer waiting (from ffmpeg at
// 1080p, a frame every 3.4 ms rather than every 2).
std::int64_t read_frame_data(StreamScanner &in, std::vector<unsigned char> &buffer,
                             std::int64_t frame_bytes, std::vector<unsigned char> &bounce) {
    const std::size_t want = std::size_t(frame_bytes);
    if (bounce.size() < PIPE_READ) bounce.resize(PIPE_READ);
    std::size_t got = 0;
    while (got < want) {
        if (buffer.size() < want && buffer.size() - got < CHUNK)
            buffer.resize(std::min(want, std::max(buffer.size() * 2, got + CHUNK)));
        const std::size_t ask = std::min({want, buffer.size(), got + PIPE_READ}) - got;
        const std::size_t n = in.read(bounce.data(), ask);
        std::memcpy(buffer.data() + got, bounce.data(), n);
        got += n;
        if (n < ask) break;
    }
    return std::int64_t(got);
}

// A stream read once, frame after frame: the first frame is read at open (so
// that a stream with no complete frame is refused there), the later ones by a
// thread of the clip's own into a small ring of raw frames, so that reading
// the stream overlaps converting the frames before it and whatever the caller
// does meanwhile. Frames taken from the ring are converted on the callers'
// threads, several at once (read_numbered), each frame's raw bytes kept until
// its conversion is done. A few frames' bytes are held, never more.
class Y4mStreamClip final : public Clip {
public:
    // in has read the header of the stream that owned (if not null) holds.
    Y4mStreamClip(std::string name, const StreamScanner &in, Stream owned, const Header &h)
        : Clip(std::move(name), h.width, h.height, 0, false),
          conversion_(h.format, h.width, h.height),
          s_(std::make_shared<Shared>(Clip::name(), in, std::move(owned), conversion_.frame_bytes())) {}

    ~Y4mStreamClip() override {
        bool reading;
        {
            std::lock_guard<std::mutex> lock(s_->mutex);
            s_->stopping = true;
            reading = s_->reading;
        }
        s_->room.notify_all();
        if (!reader_.joinable()) return;
        // A reader waiting for bytes that may never come (a writer gone silent)
        // is left to end with the process; it keeps the stream and the ring.
        if (reading) reader_.detach();
        else reader_.join();
    }

    void open() {
        Shared &s = *s_;
        const FrameStart start = read_frame_header(s.in, name(), 0);
        if (start.kind == FrameStart::END) fail(name(), "no frames");
        if (start.kind == FrameStart::CUT) fail(name(), "frame 0: " + start.problem);
        s.ring.resize(std::size_t(std::clamp<std::int64_t>(
            RING_BYTES / std::max<std::int64_t>(s.frame_bytes, 1), 1, MOST_RING_FRAMES)));
        const std::int64_t got = read_frame_data(s.in, s.ring[0].bytes, s.frame_bytes, s.bounce);
        if (got < s.frame_bytes) fail(name(), truncated(0, got, s.frame_bytes));
        s.ring[0].frame = 0;
        s.ring[0].held = true;
        s.filled = 1;
        reader_ = std::thread([shared = s_] { read_on(*shared); });
    }

    bool one_pass() const override { return true; }
    // One ring entry stays free for the reader thread to read into meanwhile.
    int one_pass_readers() const override { return std::max(int(s_->ring.size()) - 1, 1); }

    void read_frame(int n, PIXEL_YC *, int) override {
        fail(name(), "frame " + std::to_string(n) +
                         " cannot be read again: the stream is read once, in order");
    }

    bool read_numbered(int n, PIXEL_YC *dst, int pitch) override {
        Shared &s = *s_;
        Raw *raw;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            while (n >= s.filled && n < s.end && !s.stopping) s.arrived.wait(lock);
            if (n >= s.end) {
                // Every frame before the end is in the stream, whether or not it has been converted yet.
                count_frames_to(int(s.end));
                if (s.end_kind == Raw::FAILED) throw ClipError(s.end_message);
                if (s.end_kind == Raw::CUT) set_warning(s.end_message);
                set_complete();
                return false;
            }
            if (n >= s.filled)
                fail(name(), "frame " + std::to_string(n) + ": the stream was left before it came");
            raw = n < 0 ? nullptr : &s.ring[std::size_t(n % std::int64_t(s.ring.size()))];
            if (!raw || raw->frame != n || raw->taken)
                fail(name(), "frame " + std::to_string(n) +
                                 " cannot be read again: the stream is read once, in order");
            raw->taken = true;
            count_frames_to(n + 1);
        }
        convert_frame(convert_active_kernel(), conversion_, raw->bytes.data(), dst, pitch);
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            raw->held = false;
        }
        s.room.notify_one();
        return true;
    }

    // Reads waiting for frames still to come fail at once; the reader thread
    // stops at its next frame.
    void abandon() override {
        {
            std::lock_guard<std::mutex> lock(s_->mutex);
            s_->stopping = true;
        }
        s_->arrived.notify_all();
        s_->room.notify_all();
    }

private:
    // The most bytes of raw frames the ring holds, 1 to MOST_RING_FRAMES frames of them.
    static constexpr std::int64_t RING_BYTES = std::int64_t{64} << 20;
    static constexpr std::int64_t MOST_RING_FRAMES = 4;

    struct Raw {
        enum Kind { FRAME, END, CUT, FAILED };
        std::vector<unsigned char> bytes;
        std::int64_t frame = -1;  // the frame whose bytes these are
        bool held = false;        // until the frame has been converted
        bool taken = false;       // its conversion has begun
    };

    // What the reader thread uses, which it owns with the clip: a reader left
    // waiting on a silent stream may outlive the clip.
    struct Shared {
        Shared(std::string name_, const StreamScanner &in_, Stream owned_, std::int64_t frame_bytes_)
            : name(std::move(name_)), owned(std::move(owned_)), in(in_), frame_bytes(frame_bytes_) {}
        const std::string name;
        Stream owned;  // null for standard input, which stays open
        StreamScanner in;  // the reader thread's once open() has returned
        const std::int64_t frame_bytes;
        std::vector<Raw> ring;  // frame n in entry n % size
        std::vector<unsigned char> bounce;  // open()'s, then the reader thread's
        std::mutex mutex;
        std::condition_variable arrived;  // a frame or the end has come: callers wait here
        std::condition_variable room;     // a frame has been converted: the reader waits here
        // Frames put into the ring; the frame at which the stream stopped, and how.
        std::int64_t filled = 0, end = INT64_MAX;
        Raw::Kind end_kind = Raw::END;
        std::string end_message;
        bool stopping = false;  // the clip is gone or has let the stream go
        bool reading = false;   // the reader thread is reading the stream
    };

    // The reader thread: every frame after the first into the ring, as room
    // comes free, until the stream ends, fails or the clip lets it go.
    static void read_on(Shared &s) {
        for (std::int64_t index = 1;; ++index) {
            Raw *raw;
            {
                std::unique_lock<std::mutex> lock(s.mutex);
                raw = &s.ring[std::size_t(index % std::int64_t(s.ring.size()))];
                while (!s.stopping && raw->held) s.room.wait(lock);
                if (s.stopping) return;
                s.reading = true;
            }
            Raw::Kind kind = Raw::FRAME;
            std::string message;  // CUT: the warning; FAILED: the error
            try {
                const FrameStart start = read_frame_header(s.in, s.name, index);
                if (start.kind == FrameStart::END) {
                    kind = Raw::END;
                } else {
                    const std::int64_t got = start.kind == FrameStart::CUT
                                                 ? 0
                                                 : read_frame_data(s.in, raw->bytes, s.frame_bytes, s.bounce);
                    if (got < s.frame_bytes) {
                        kind = Raw::CUT;
                        message = cut_short(s.name, index, got, s.frame_bytes);
                    }
                }
            } catch (const ClipError &e) {
                kind = Raw::FAILED;
                message = e.what();
            } catch (const std::bad_alloc &) {
                kind = Raw::FAILED;
                message = printable(s.name) + ": frame " + std::to_string(index) + ": no memory for " +
                          std::to_string(s.frame_bytes) + " bytes of frame";
            }
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.reading = false;
                if (s.stopping) return;
                if (kind == Raw::FRAME) {
                    raw->frame = index;
                    raw->held = true;
                    raw->taken = false;
                    s.filled = index + 1;
                } else {
                    s.end = index;
                    s.end_kind = kind;
                    s.end_message = std::move(message);
                }
            }
            s.arrived.notify_all();
            if (kind != Raw::FRAME) return;
        }
    }

    Conversion conversion_;
    std::shared_ptr<Shared> s_;
    std::thread reader_;
};

// Copies the stream's frames (their data only, back to back) to a temporary
// file as they arrive, checking every frame header, then reads it as a file.
std::unique_ptr<Clip> spool_stream(StreamScanner &in, const std::string &name, const Header &h,
                                   const OpenOptions &options) {
    std::unique_ptr<OsFile> spool = temporary_file(name);
    const std::int64_t frame_bytes = Conversion(h.format, h.width, h.height).frame_bytes();
    std::vector<unsigned char> chunk;
    std::vector<std::int64_t> offsets;
    std::string warning;
    std::int64_t spooled = 0, reported = 0;
    for (;;) {
        const std::int64_t index = std::int64_t(offsets.size());
        const FrameStart start = read_frame_header(in, name, index);
        if (start.kind == FrameStart::END) break;
        if (start.kind == FrameStart::CUT) {
            if (offsets.empty()) fail(name, "frame 0: " + start.problem);
            warning = cut_short(name, index, 0, frame_bytes);
            break;
        }
        std::int64_t got = 0;
        while (got < frame_bytes) {
            if (chunk.empty())
                chunk.resize(std::size_t(std::min<std::int64_t>(frame_bytes, CHUNK)));
            const std::size_t ask = std::size_t(std::min<std::int64_t>(frame_bytes - got, CHUNK));
            const std::size_t n = in.read(chunk.data(), ask);
            std::string error;
            if (n > 0 && !spool->write_all(chunk.data(), n, error))
                fail(name, "cannot write the temporary copy of the input: " + error);
            got += std::int64_t(n);
            spooled += std::int64_t(n);
            if (n < ask) break;
        }
        if (got < frame_bytes) {
            if (offsets.empty()) fail(name, truncated(0, got, frame_bytes));
            warning = cut_short(name, index, got, frame_bytes);
            break;
        }
        add_offset(name, offsets, index * frame_bytes);
        if (options.spooling && spooled - reported >= SPOOL_REPORT) {
            options.spooling(spooled);
            reported = spooled;
        }
    }
    if (offsets.empty()) fail(name, "no frames");
    if (options.spooling) options.spooling(spooled);
    return std::make_unique<Y4mFileClip>(name, std::move(spool), h, std::move(offsets),
                                         std::move(warning));
}

std::unique_ptr<Clip> open_stream(std::FILE *in, Stream owned, const std::string &name,
                                  const OpenOptions &options) {
    StreamScanner scanner(name, in, options.stream_ended);
    const int first = std::getc(in);
    if (first == EOF) {
        if (std::ferror(in)) fail(name, "cannot read: " + errno_text(errno));
        if (options.stream_ended) options.stream_ended();
        fail(name, "empty input");
    }
    std::ungetc(first, in);
    const Header h = read_header(scanner, name);
    if (!options.one_pass) return spool_stream(scanner, name, h, options);
    auto clip = std::make_unique<Y4mStreamClip>(name, scanner, std::move(owned), h);
    clip->open();
    return clip;
}

// The size of a file, for standard input redirected from one.
std::int64_t file_size(const std::string &name, const OsFile &file) {
    const std::int64_t size = file.size();
    if (size < 0) fail(name, "cannot find the file size");
    return size;
}

// Standard input when it is a file read from its start, as a file of its own; else null.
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
        fail(name, "cannot open: " + windows_error(GetLastError()));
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
