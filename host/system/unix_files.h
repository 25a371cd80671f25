// Files as the Linux system under Wine sees them. Wine opens a path with
// Windows rules and inside its server process: it follows a link where a tool
// must not (deleting a planted leftover deletes its target), drops a trailing
// dot, refuses " * ? < > |, tab and newline, and takes /dev/stdout and
// /dev/fd/N for the server's own. So the host makes the system calls that
// matter itself, in its own process: a 32-bit program under Wine on Linux is a
// Linux process, and Wine turns a descriptor into a handle on request.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace unix_files {

// Whether the calls below can be made: under Wine, on Linux.
bool available();

// Linux's open flags and file types.
constexpr int RDONLY = 0, WRONLY = 01, RDWR = 02, CREAT = 0100, EXCL = 0200, NOCTTY = 0400,
              NONBLOCK = 04000, LARGEFILE = 0100000, DIRECTORY = 0200000, NOFOLLOW = 0400000,
              CLOEXEC = 02000000, TMPFILE = 020000000 | DIRECTORY;
constexpr unsigned TYPE = 0170000, REGULAR = 0100000, FOLDER = 0040000, FIFO = 0010000, LINK = 0120000;
// Linux's error numbers the host tells apart.
constexpr int E_NOENT = 2, E_INTR = 4, E_NXIO = 6, E_BADF = 9, E_AGAIN = 11, E_EXIST = 17,
              E_ISDIR = 21, E_INVAL = 22, E_OPNOTSUPP = 95;

struct Status {
    unsigned mode = 0;
    std::uint64_t device = 0, inode = 0, size = 0;
    unsigned type() const { return mode & TYPE; }
    bool same_file(const Status &o) const { return device == o.device && inode == o.inode; }
};

// Each returns what the system call returns: a result >= 0, or minus the
// error number. A call that a signal cut short is made again.
int open(const std::string &path, int flags, unsigned mode = 0);
int close(int fd);
long read(int fd, void *data, std::size_t n);
long write(int fd, const void *data, std::size_t n);
int fsync(int fd);
int lock(int fd, bool wait);  // an exclusive flock; without wait, -E_AGAIN when held
int status(const std::string &path, Status &st, bool follow_link);
int status(int fd, Status &st);
int remove(const std::string &path);
int rename(const std::string &from, const std::string &to);
int make_directory(const std::string &path);
int set_blocking(int fd);
int access_mode(int fd);  // RDONLY, WRONLY or RDWR, or minus the error number
int duplicate(int fd);  // a copy, closed on exec
int check_writable(const std::string &path);  // 0 if this process may write to path
// The names in a directory opened with open(path, DIRECTORY); false on failure.
bool list(int dir, const std::function<void(const std::string &name)> &each);
// 16 random hexadecimal digits.
std::string random_name();
// The system's words for an error number.
std::string error_text(int code);

// A path from the command line as a Linux path. A path in Unix form or a
// relative one is taken as it is, byte for byte (a backslash is a character of
// a name); the folder of a Windows path (C:\..., Z:\..., \...) is found as
// Windows finds it, regardless of case, and its last name kept as it is,
// trailing dots and all. Empty when Wine cannot place it (\\server\share...).
std::string path_of(const std::string &utf8);

// The descriptor that /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N or
// /proc/self/fd/N names (0, 1, 2 or N); -1 for any other path.
int descriptor_named(const std::string &utf8);
// Whether descriptor fd was passed to this program by whoever started it (open
// and kept across the start, unlike Wine's own descriptors).
bool descriptor_passed(int fd);
// A new handle for descriptor fd, which stays the caller's; INVALID_HANDLE_VALUE on failure.
HANDLE handle_of(int fd, DWORD access);

}  // namespace unix_files
