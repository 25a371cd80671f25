/*
 * Makes Linux system calls directly from a Windows program running under Wine, and translates
 * Windows paths and Linux descriptors into what the other side understands. Results of the calls
 * are the kernel's own: zero or more on success, a negated error number on failure, which
 * error_text words once the sign is turned. Calls go through restarted, which repeats them after a
 * signal, except close. Wine's helper functions are looked up once and kept; available() must have
 * returned true first, since neither the system calls nor the users of the helpers check again.
 */
#include "host/system/unix_files.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/system/text.h"

namespace unix_files {

namespace {

// A system call's arguments and result are a register wide (in 64-bit Windows
// code a long is not).
typedef std::intptr_t word;

#if defined(__x86_64__)
// Linux's x86-64 system call numbers; fcntl takes 64-bit offsets there already.
enum : word {
    SYS_READ = 0, SYS_WRITE = 1, SYS_CLOSE = 3, SYS_FSYNC = 74, SYS_FLOCK = 73, SYS_GETDENTS64 = 217,
    SYS_FCNTL64 = 72, SYS_OPENAT = 257, SYS_MKDIRAT = 258, SYS_UNLINKAT = 263, SYS_RENAMEAT = 264,
    SYS_FACCESSAT = 269, SYS_GETRANDOM = 318, SYS_STATX = 332,
};
#else
// Linux's i386 system call numbers.
enum : word {
    SYS_READ = 3, SYS_WRITE = 4, SYS_CLOSE = 6, SYS_FSYNC = 118, SYS_FLOCK = 143, SYS_GETDENTS64 = 220,
    SYS_FCNTL64 = 221, SYS_OPENAT = 295, SYS_MKDIRAT = 296, SYS_UNLINKAT = 301, SYS_RENAMEAT = 302,
    SYS_FACCESSAT = 307, SYS_GETRANDOM = 355, SYS_STATX = 383,
};
#endif
constexpr word AT_FDCWD = -100, AT_SYMLINK_NOFOLLOW = 0x100, AT_EMPTY_PATH = 0x1000, STATX_BASIC = 0x7ff;
constexpr word F_DUPFD_CLOEXEC = 1030, F_GETFD = 1, F_GETFL = 3, F_SETFL = 4, FD_CLOEXEC = 1, LOCK_EX = 2, LOCK_NB = 4;

// Returns the raw register: errno is not set, and a failure is a small negative number such as -2
// for a missing file. Unused arguments are passed as 0.
word call(word number, word a = 0, word b = 0, word c = 0, word d = 0, word e = 0) {
    word result;
#if defined(__x86_64__)
    // The kernel's 64-bit entry, which is there without 32-bit emulation too.
    register word r10 asm("r10") = d;
    // No constraint letter names r10 or r8, so the fourth and fifth arguments are bound to them by
    // register variables. The syscall instruction itself overwrites rcx and r11, which is why they
    // are listed as clobbered.
    register word r8 asm("r8") = e;
    asm volatile("syscall"
                 : "=a"(result)
                 : "0"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                 : "rcx", "r11", "memory");
#else
    // The "memory" clobber is needed because the kernel reads and writes through pointers that the
    // compiler sees only as integers.
    asm volatile("int $0x80"
                 : "=a"(result)
                 : "0"(number), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e)
                 : "memory");
#endif
    return result;
}

// The call again while a signal cuts it short (Wine's own signals among them).
template <typename... Args>
word restarted(word number, Args... args) {
    word result;
    do result = call(number, word(args)...);
    while (result == -E_INTR);
    return result;
}

word text(const std::string &s) { return word(s.c_str()); }

struct Statx {
    std::uint32_t mask, blksize;
    std::uint64_t attributes;
    std::uint32_t nlink, uid, gid;
    std::uint16_t mode, spare0;
    std::uint64_t ino, size, blocks, attributes_mask;
    std::uint64_t times[8];
    std::uint32_t rdev_major, rdev_minor, dev_major, dev_minor;
    std::uint64_t spare[14];
};
// The kernel fills in its whole 256-byte structure, so a smaller one here would let it write past
// the end, and a shifted field would be read wrongly.
static_assert(sizeof(Statx) == 256);

// Fills st only on success; on failure it returns the negated error and leaves st untouched. The
// device number joins both halves, major above minor, so that device and inode together identify a
// file.
int status_at(word dir, const char *path, word flags, Status &st) {
    Statx sx{};
    const word r = restarted(SYS_STATX, dir, word(path), flags, STATX_BASIC, word(&sx));
    if (r < 0) return int(r);
    st.mode = sx.mode;
    st.device = (std::uint64_t(sx.dev_major) << 32) | sx.dev_minor;
    st.inode = sx.ino;
    st.size = sx.size;
    return 0;
}

using FdToHandle = LONG(CDECL *)(int fd, unsigned access, unsigned attributes, HANDLE *handle);
using UnixName = char *(CDECL *)(const wchar_t *dos);
using HostVersion = void(CDECL *)(const char **sysname, const char **release);

struct Wine {
    FdToHandle fd_to_handle = nullptr;
    UnixName unix_name = nullptr;
    bool linux_host = false;
};

// The lookup runs once, at the first call. On a system without these exports the pointers stay
// null and linux_host stays false, which makes available() false.
const Wine &wine() {
    static const Wine w = [] {
        Wine found;
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
        if (!ntdll || !kernel32) return found;
        const auto version = reinterpret_cast<HostVersion>(
            reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "wine_get_host_version")));
        found.fd_to_handle = reinterpret_cast<FdToHandle>(
            reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "wine_server_fd_to_handle")));
        found.unix_name = reinterpret_cast<UnixName>(
            reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
        if (version) {
            const char *sysname = nullptr, *release = nullptr;
            version(&sysname, &release);
            found.linux_host = sysname && std::strcmp(sysname, "Linux") == 0;
        }
        return found;
    }();
    return w;
}

// The Linux name of a Windows folder path, or empty.
std::string unix_name_of(const std::wstring &dos) {
    char *name = wine().unix_name(dos.c_str());
    if (!name) return {};
    std::string out = name;
    // Wine allocates the name on the process heap, so it is copied and then freed there, not with
    // free().
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

}  // namespace

bool available() {
    const Wine &w = wine();
    return w.linux_host && w.fd_to_handle && w.unix_name;
}

int open(const std::string &path, int flags, unsigned mode) {
    // LARGEFILE lets a 32-bit process open files of 2 GB and more, which the kernel would
    // otherwise refuse. The mode matters only when the flags create a file.
    return int(restarted(SYS_OPENAT, AT_FDCWD, text(path), flags | LARGEFILE, word(mode)));
}

int close(int fd) {
    // Linux releases the descriptor even when close is cut short: never again.
    const word r = call(SYS_CLOSE, fd);
    return r == -E_INTR ? 0 : int(r);
}

// Linux reads and writes at most 0x7ffff000 bytes a call, which a long holds.
long read(int fd, void *data, std::size_t n) { return long(restarted(SYS_READ, fd, word(data), word(n))); }

long write(int fd, const void *data, std::size_t n) {
    return long(restarted(SYS_WRITE, fd, word(data), word(n)));
}

int fsync(int fd) { return int(restarted(SYS_FSYNC, fd)); }

// The lock is exclusive and belongs to the open file, so duplicates of the descriptor share it.
// Without wait, a lock held elsewhere gives a negative result at once.
int lock(int fd, bool wait) { return int(restarted(SYS_FLOCK, fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)); }

int status(const std::string &path, Status &st, bool follow_link) {
    return status_at(AT_FDCWD, path.c_str(), follow_link ? 0 : AT_SYMLINK_NOFOLLOW, st);
}

// The empty path with AT_EMPTY_PATH makes the call describe the descriptor itself.
int status(int fd, Status &st) { return status_at(fd, "", AT_EMPTY_PATH, st); }

int remove(const std::string &path) { return int(restarted(SYS_UNLINKAT, AT_FDCWD, text(path), 0)); }

// An existing file at the target is replaced in one step, so others see either the old file or the
// new one. Both names must be on the same file system.
int rename(const std::string &from, const std::string &to) {
    return int(restarted(SYS_RENAMEAT, AT_FDCWD, text(from), AT_FDCWD, text(to)));
}

int make_directory(const std::string &path) { return int(restarted(SYS_MKDIRAT, AT_FDCWD, text(path), 0777)); }

int set_blocking(int fd) {
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and only
    // NONBLOCK is cleared. They belong to the open file, so other processes sharing it are
    // affected too.
    const word flags = restarted(SYS_FCNTL64, fd, F_GETFL);
    if (flags < 0) return int(flags);
    return int(restarted(SYS_FCNTL64, fd, F_SETFL, flags & ~word(NONBLOCK)));
}

int access_mode(int fd) {
    const word flags = restarted(SYS_FCNTL64, fd, F_GETFL);
    // The low two bits hold the mode: 0 for reading, 1 for writing, 2 for both.
    return flags < 0 ? int(flags) : int(flags & 3);
}

// The copy shares the file position and status flags with fd, but is closed when a new program is
// executed.
int duplicate(int fd) { return int(restarted(SYS_FCNTL64, fd, F_DUPFD_CLOEXEC, 0)); }

int check_writable(const std::string &path) { return int(restarted(SYS_FACCESSAT, AT_FDCWD, text(path), 2)); }

// Reads on from the descriptor's current position, and passes "." and ".." to the callback too. A
// false result can come after some names have already been delivered.
bool list(int dir, const std::function<void(const std::string &name)> &each) {
    std::vector<char> buffer(1 << 15);
    for (;;) {
        const word n = restarted(SYS_GETDENTS64, dir, word(buffer.data()), word(buffer.size()));
        if (n < 0) return false;
        if (n == 0) return true;
        for (word at = 0; at < n;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name
            std::uint16_t length;
            // The record length sits at offset 16, after two 8-byte fields, and the
            // null-terminated name at 19, after the length and the type byte. Stepping by the
            // length also skips the padding between records.
            std::memcpy(&length, buffer.data() + at + 16, sizeof length);
            each(std::string(buffer.data() + at + 19));
            at += length;
        }
    }
}

std::string random_name() {
    unsigned char bytes[8] = {};
    // Anything but the full eight bytes, such as an error from a kernel without this call, leads
    // to the device file instead.
    if (restarted(SYS_GETRANDOM, word(bytes), sizeof bytes, 0) != word(sizeof bytes)) {
        const int fd = open("/dev/urandom", RDONLY | CLOEXEC);
        if (fd >= 0) {
            restarted(SYS_READ, fd, word(bytes), sizeof bytes);
            close(fd);
        }
    }
    char out[17];
    // Each byte gives two digits and a terminator that the next one overwrites; the last lands in
    // out[16], the 17th element.
    for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02x", bytes[i]);
    return out;
}

std::string error_text(int code) {
    // Expects the positive number: a result of -2 passed without turning its sign would give
    // "system error -2".
    switch (code) {
    case 1: return "Operation not permitted";
    case 2: return "No such file or directory";
    case 5: return "Input/output error";
    case 6: return "No such device or address";
    case 9: return "Bad file descriptor";
    case 12: return "Cannot allocate memory";
    case 13: return "Permission denied";
    case 16: return "Device or resource busy";
    case 17: return "File exists";
    case 19: return "No such device";
    case 20: return "Not a directory";
    case 21: return "Is a directory";
    case 22: return "Invalid argument";
    case 23: return "Too many open files in system";
    case 24: return "Too many open files";
    case 26: return "Text file busy";
    case 27: return "File too large";
    case 28: return "No space left on device";
    case 29: return "Illegal seek";
    case 30: return "Read-only file system";
    case 31: return "Too many links";
    case 32: return "Broken pipe";
    case 36: return "File name too long";
    case 40: return "Too many levels of symbolic links";
    case 95: return "Operation not supported";
    case 122: return "Disk quota exceeded";
    default: return "system error " + std::to_string(code);
    }
}

std::string path_of(const std::string &utf8) {
    if (utf8.empty()) return {};
    const bool drive = utf8.size() >= 2 && utf8[1] == ':' &&
                       ((utf8[0] >= 'A' && utf8[0] <= 'Z') || (utf8[0] >= 'a' && utf8[0] <= 'z'));
    if (!drive && utf8[0] != '\\') return utf8;
    // A Windows path: its folder as Windows finds it, through Wine, down to
    // the deepest part that exists (a folder still to be made is named as given).
    const std::size_t cut = utf8.find_last_of("/\\");
    // Without a separator, "C:name" splits into "name" and "C:", which Windows resolves to the
    // current folder of that drive. The last name is kept as given and not looked up.
    const std::string name = cut == std::string::npos ? utf8.substr(2) : utf8.substr(cut + 1);
    const std::string folder = cut == std::string::npos ? utf8.substr(0, 2) : utf8.substr(0, cut + 1);
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(utf8_to_wide(folder).c_str(), DWORD(full.size()), full.data(), nullptr);
    // A result of the buffer's size or more is the size needed, not a length written.
    if (n == 0 || n >= full.size()) return {};
    full.resize(n);
    std::vector<std::wstring> missing;
    std::string base;
    for (;;) {
        // Climbs one folder at a time until Wine can name one. If "C:\a\b\" has no name, "b" is
        // set aside and "C:\a\" is tried next; running out of separators, as at "C:", gives an
        // empty result.
        base = unix_name_of(full);
        if (!base.empty()) break;
        while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
        const std::size_t up = full.find_last_of(L"\\/");
        if (up == std::wstring::npos || full.find_first_not_of(L"\\/", up) == std::wstring::npos) return {};
        missing.push_back(full.substr(up + 1));
        full.resize(up + 1);
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The parts were collected deepest first, so they are added back in reverse.
    for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
        if (base != "/") base += '/';
        base += wide_to_utf8(*part);
    }
    if (base != "/") base += '/';
    base += name;
    return base;
}

int descriptor_named(const std::string &utf8) {
    const std::string path = path_of(utf8);
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const char *folder : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t length = std::strlen(folder);
        // At most nine digits are accepted, which keeps the sum far from overflowing. "/dev/fd/12"
        // gives 12, while "/dev/fd/3x" gives -1 below.
        if (path.compare(0, length, folder) != 0 || path.size() == length || path.size() > length + 9) continue;
        long long n = 0;
        for (std::size_t i = length; i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9') return -1;
            n = n * 10 + (path[i] - '0');
        }
        return n <= INT_MAX ? int(n) : -1;
    }
    return -1;
}

bool descriptor_passed(int fd) {
    const word flags = restarted(SYS_FCNTL64, fd, F_GETFD);
    // A descriptor inherited across exec cannot carry the close-on-exec flag, so one that has it
    // was opened or changed since. A closed descriptor gives an error and counts as not passed.
    return flags >= 0 && !(flags & FD_CLOEXEC);
}

HANDLE handle_of(int fd, DWORD access) {
    HANDLE handle = nullptr;
    // Wine returns a status, where 0 is success. Failure is reported as INVALID_HANDLE_VALUE, so
    // callers must not test for null.
    if (wine().fd_to_handle(fd, access | SYNCHRONIZE, 0, &handle) != 0 || !handle) return INVALID_HANDLE_VALUE;
    return handle;
}

}  // namespace unix_files
