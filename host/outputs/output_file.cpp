#include "host/outputs/output_file.h"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <vector>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "host/outputs/standard_output.h"
#include "host/system/error_text.h"
#include "host/system/interrupt.h"
#include "host/system/unix_files.h"

namespace fs = std::filesystem;

namespace {

fs::path wide_path(const std::string &utf8) { return fs::path(utf8_to_wide(utf8)); }

std::string utf8_of(const fs::path &path) { return wide_to_utf8(path.wstring()); }

DWORD attributes_of(const fs::path &path) { return GetFileAttributesW(path.c_str()); }

bool is_folder(const fs::path &path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Opened for no access at all, only to learn what the path is.
HANDLE open_for_identity(const fs::path &path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What a file on disk is, whatever the spelling of its path: its volume and
// its number there. None for a path that does not exist or a device.
struct FileId {
    DWORD volume, high, low;
    bool operator==(const FileId &) const = default;
};
std::optional<FileId> file_id(const fs::path &path) {
    HANDLE h = open_for_identity(path);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool disk = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!disk) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// A path as the nearest existing folder above it (or itself) and the names
// below that, lower-cased: names are looked up regardless of case.
struct Place {
    std::optional<FileId> base;
    std::wstring rest;
    bool device = false;
};
Place place_of(const std::string &utf8) {
    fs::path path = wide_path(utf8);
    std::error_code ignored;
    path = fs::absolute(path, ignored).lexically_normal();
    Place place;
    std::vector<std::wstring> below;
    for (fs::path at = path;; at = at.parent_path()) {
        const HANDLE h = open_for_identity(at);
        if (h != INVALID_HANDLE_VALUE) {
            const DWORD type = GetFileType(h);
            CloseHandle(h);
            if (type != FILE_TYPE_DISK) {
                place.device = true;
                return place;
            }
            place.base = file_id(at);
            break;
        }
        if (!at.has_relative_path() || at.parent_path() == at) break;
        below.push_back(at.filename().wstring());
    }
    for (auto name = below.rbegin(); name != below.rend(); ++name) {
        std::wstring lower = *name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](wchar_t c) { return wchar_t(std::towlower(c)); });
        place.rest += L"/" + lower;
    }
    return place;
}

// Elsewhere than under Wine: removes the temporary files of path's name that
// no running process holds open (a live writer's cannot be deleted).
void remove_stale_parts(const fs::path &path, const std::wstring &own) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(L".");
    const std::wstring prefix = utf8_to_wide(partial_prefix(utf8_of(path.filename())));
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::wstring name = it->path().filename().wstring();
        if (name.rfind(prefix, 0) == 0 && it->path().wstring() != own) DeleteFileW(it->path().c_str());
    }
}

// The first of path and the folders above it that is a file, if one is.
std::optional<fs::path> file_in_the_way(const fs::path &path) {
    for (fs::path p = path; p.has_relative_path(); p = p.parent_path()) {
        const DWORD attributes = attributes_of(p);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return p;
        if (p.parent_path() == p) break;
    }
    return std::nullopt;
}


namespace ux = unix_files;

// A temporary name's random part: hexadecimal digits.
bool random_part(const std::string &s) {
    return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The folder of a Linux path, and its last name.
std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string name_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string joined(const std::string &folder, const std::string &name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Removes what killed runs left while writing the file named name in folder:
// regular files of its temporary names that no live run holds locked. A link
// or anything else of such a name stays, and so does what it points to.
void remove_leftovers(const std::string &folder, const std::string &name, const std::string &own) {
    const int dir = ux::open(folder, ux::RDONLY | ux::DIRECTORY | ux::CLOEXEC);
    if (dir < 0) return;
    const std::string prefix = partial_prefix(name);
    std::vector<std::string> found;
    ux::list(dir, [&](const std::string &entry) {
        if (entry.compare(0, prefix.size(), prefix) == 0 && random_part(entry.substr(prefix.size())) &&
            entry != own)
            found.push_back(entry);
    });
    ux::close(dir);
    for (const std::string &entry : found) {
        const std::string path = joined(folder, entry);
        ux::Status named, opened;
        if (ux::status(path, named, false) != 0 || named.type() != ux::REGULAR) continue;
        const int fd = ux::open(path, ux::RDONLY | ux::NOFOLLOW | ux::NONBLOCK | ux::NOCTTY | ux::CLOEXEC);
        if (fd < 0) continue;
        // Still that file, and no run writes it: it goes while this one holds it.
        if (ux::status(fd, opened) == 0 && opened.type() == ux::REGULAR && opened.same_file(named) &&
            ux::lock(fd, false) == 0 && ux::status(path, named, false) == 0 && opened.same_file(named))
            ux::remove(path);
        ux::close(fd);
    }
}

// The first of the folders above path (in the user's spelling) that is a
// file, if one is.
std::optional<std::string> unix_file_in_the_way(const std::string &path) {
    std::string at = path;
    for (;;) {
        const std::size_t cut = at.find_last_of("/\\");
        if (cut == std::string::npos || cut == 0) return std::nullopt;
        at.resize(cut);
        ux::Status st;
        if (ux::status(ux::path_of(at), st, true) == 0) {
            if (st.type() != ux::FOLDER) return at;
            return std::nullopt;
        }
    }
}

// What path is on Linux: a descriptor it names, else the file. False when
// neither exists.
bool identity_of(const std::string &path, ux::Status &st) {
    const int fd = ux::descriptor_named(path);
    if (fd >= 0) return ux::descriptor_passed(fd) && ux::status(fd, st) == 0;
    const std::string unix_path = ux::path_of(path);
    return !unix_path.empty() && ux::status(unix_path, st, true) == 0;
}

// A Windows random part, where the Linux one is not to be had: unique on one machine.
std::string windows_random_part() {
    static std::atomic<unsigned> counter{0};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    char text[40];
    std::snprintf(text, sizeof text, "%08lx%08lx%04x", GetCurrentProcessId(), now.LowPart,
                  unsigned(counter++ & 0xffff));
    return text;
}

}  // namespace

std::string partial_prefix(const std::string &name) {
    // A name is at most 255 bytes: of a long one, the temporary name keeps as
    // much as fits beside its random part, cut between characters.
    constexpr std::size_t MOST = 255 - 1 - 18 - 16;
    std::size_t keep = std::min(name.size(), MOST);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    std::string prefix = ".";
    prefix.append(name, 0, keep);
    prefix += ".velthane-partial-";
    return prefix;
}

bool names_standard_output(const std::string &path) {
    if (path == "-") return true;
    if (ux::available()) return ux::descriptor_named(path) == 1;
    return path == "/dev/stdout";
}

void make_directories(const std::string &utf8) {
    if (ux::available()) {
        const std::string path = ux::path_of(utf8);
        std::string made;
        int error = 0;
        for (std::size_t at = 0; at <= path.size() && !error;) {
            std::size_t next = path.find('/', at);
            if (next == std::string::npos) next = path.size();
            made = path.substr(0, next);
            at = next + 1;
            if (made.empty() || made.back() == '/') continue;
            ux::Status st;
            if (ux::status(made, st, true) == 0) {
                if (st.type() != ux::FOLDER) error = ux::E_EXIST;
                continue;
            }
            const int r = ux::make_directory(made);
            if (r < 0 && r != -ux::E_EXIST) error = -r;
        }
        ux::Status st;
        if (!error && ux::status(path, st, true) == 0 && st.type() == ux::FOLDER) return;
        if (const std::optional<std::string> file = unix_file_in_the_way(utf8 + "/"))
            throw OutputError(utf8 + ": cannot create the directory (" + *file + " is a file in the way)");
        throw OutputError(utf8 + ": cannot create the directory (" +
                          (error ? ux::error_text(error) : std::string("unknown reason")) + ")");
    }
    const fs::path dir = wide_path(utf8);
    std::error_code error;
    if (fs::create_directories(dir, error) || is_folder(dir)) return;
    // A file where the path needs a directory, or the reason the system gave.
    if (const std::optional<fs::path> file = file_in_the_way(dir))
        throw OutputError(utf8 + ": cannot create the directory (" + utf8_of(*file) + " is a file in the way)");
    throw OutputError(utf8 + ": cannot create the directory (" +
                      (error ? error_text(error) : std::string("unknown reason")) + ")");
}

void check_writable_directory(const std::string &utf8) {
    if (ux::available()) {
        // A file of no name, gone when closed; where the file system has none, a named one.
        const std::string dir = ux::path_of(utf8);
        int fd = ux::open(dir, ux::WRONLY | ux::TMPFILE | ux::CLOEXEC, 0600);
        if (fd == -ux::E_OPNOTSUPP || fd == -ux::E_ISDIR || fd == -ux::E_INVAL) {
            const std::string probe = joined(dir, ".velthane-probe-" + ux::random_name());
            fd = ux::open(probe, ux::WRONLY | ux::CREAT | ux::EXCL | ux::NOFOLLOW | ux::CLOEXEC, 0600);
            if (fd >= 0) ux::remove(probe);
        }
        if (fd < 0) throw OutputError(utf8 + ": cannot write in the directory (" + ux::error_text(-fd) + ")");
        ux::close(fd);
        return;
    }
    const fs::path probe = wide_path(utf8) / utf8_to_wide(".velthane-probe-" + windows_random_part());
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw OutputError(utf8 + ": cannot write in the directory (" + error_text(GetLastError()) + ")");
    CloseHandle(h);
}

std::string path_in(const std::string &dir, const std::string &name) {
    if (dir.empty()) return name;
    const char last = dir.back();
    return last == '/' || last == '\\' ? dir + name : dir + "/" + name;
}

bool same_file(const std::string &a, const std::string &b) {
    if (ux::available()) {
        ux::Status sa, sb;
        const bool known_a = identity_of(a, sa), known_b = identity_of(b, sb);
        if (known_a && known_b && sa.type() == ux::REGULAR && sb.type() == ux::REGULAR) return sa.same_file(sb);
        if (ux::descriptor_named(a) >= 0 || ux::descriptor_named(b) >= 0) return false;
        // Not looked into further: Windows's look opens a named pipe, which
        // lets a writer waiting for its reader go on, and end, unread.
        if ((known_a && sa.type() == ux::FIFO) || (known_b && sb.type() == ux::FIFO)) return false;
    }
    const Place pa = place_of(a), pb = place_of(b);
    if (pa.device || pb.device || !pa.base || !pb.base) return false;
    return *pa.base == *pb.base && pa.rest == pb.rest;
}

OutputFile::OutputFile(const std::string &path) : path_(path) {
    if (names_standard_output(path)) {
        kind_ = Kind::STANDARD_OUTPUT;
        open_ = true;
        return;
    }
    if (!ux::available()) {
        open_windows();
        return;
    }
    // A descriptor this program was given: written as it is.
    if (const int fd = ux::descriptor_named(path); fd >= 0) {
        if (!ux::descriptor_passed(fd)) fail("no descriptor " + std::to_string(fd) + " was passed to this program");
        if (ux::access_mode(fd) == ux::RDONLY) fail("descriptor " + std::to_string(fd) + " is open for reading only");
        fd_ = ux::duplicate(fd);
        if (fd_ < 0) fail(ux::error_text(-fd_));
        open_ = true;
        return;
    }
    const std::string target = ux::path_of(path);
    if (target.empty()) fail("not a path to a file on this system");
    ux::Status st;
    const int found = ux::status(target, st, true);
    if (found == 0 && st.type() == ux::FOLDER) fail("it is a directory");
    if (found == 0 && st.type() != ux::REGULAR) {
        open_direct(target);
        return;
    }
    if (found < 0 && found != -ux::E_NOENT) {
        if (const std::optional<std::string> file = unix_file_in_the_way(path))
            fail(*file + " is a file, not a directory");
        fail(ux::error_text(-found));
    }
    // A file that may not be written, or that no one may (made read-only), is not replaced.
    if (found == 0 && ux::check_writable(target) < 0) fail(ux::error_text(-ux::check_writable(target)));
    if (found == 0 && !(st.mode & 0222)) fail(ux::error_text(13));
    open_temporary(target);
}

// A pipe or a device, opened for writing as it is. A named pipe with no
// reader yet is waited for, as a shell's redirection waits, until one comes
// or an interrupt does.
void OutputFile::open_direct(const std::string &unix_path) {
    const int flags = ux::WRONLY | ux::NOCTTY | ux::CLOEXEC;
    fd_ = ux::open(unix_path, flags | ux::NONBLOCK);
    if (fd_ == -ux::E_NXIO) {
        struct Wait {
            std::mutex mutex;
            std::condition_variable done;
            bool opened = false, abandoned = false;
            int fd = -1;
        };
        auto wait = std::make_shared<Wait>();
        std::thread([wait, unix_path, flags] {
            const int fd = ux::open(unix_path, flags);
            std::lock_guard<std::mutex> lock(wait->mutex);
            if (wait->abandoned && fd >= 0) ux::close(fd);
            wait->fd = fd;
            wait->opened = true;
            wait->done.notify_all();
        }).detach();
        InterruptWatch watch([wait] {
            std::lock_guard<std::mutex> lock(wait->mutex);
            wait->done.notify_all();
        });
        std::unique_lock<std::mutex> lock(wait->mutex);
        wait->done.wait(lock, [&] { return wait->opened || interrupted(); });
        if (!wait->opened) {
            wait->abandoned = true;
            throw Interrupted("interrupted while waiting for a reader of " + path_);
        }
        fd_ = wait->fd;
    } else if (fd_ >= 0) {
        ux::set_blocking(fd_);
    }
    if (fd_ < 0) fail(ux::error_text(-fd_));
    open_ = true;
}

// A fresh temporary file beside the target, locked for this run's life.
void OutputFile::open_temporary(const std::string &unix_path) {
    const std::string folder = folder_of(unix_path), name = name_of(unix_path);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string own = partial_prefix(name) + ux::random_name();
        const std::string part = joined(folder, own);
        int fd = -1;
        create_removed_if_ended_at_once(this, [&]() -> std::function<void()> {
            fd = ux::open(part, ux::WRONLY | ux::CREAT | ux::EXCL | ux::NOFOLLOW | ux::NOCTTY | ux::CLOEXEC, 0666);
            if (fd < 0) return {};
            return [part] { ux::remove(part); };
        });
        if (fd == -ux::E_EXIST) continue;
        if (fd < 0) {
            if (fd == -ux::E_NOENT || fd == -20)
                if (const std::optional<std::string> file = unix_file_in_the_way(path_))
                    fail(*file + " is a file, not a directory");
            fail(ux::error_text(-fd));
        }
        // Locked until it is in place (a file system without locks has none,
        // and there no run removes leftovers). A run removing leftovers may
        // have taken it for one before the lock: then another name.
        ux::Status opened, named;
        if (ux::lock(fd, true) == 0 && (ux::status(fd, opened) != 0 || ux::status(part, named, false) != 0 ||
                                        !opened.same_file(named))) {
            kept_after_all(this);
            ux::close(fd);
            continue;
        }
        fd_ = fd;
        target_ = unix_path;
        part_ = part;
        open_ = true;
        kind_ = Kind::REPLACED;
        remove_leftovers(folder, name, own);
        return;
    }
    fail("cannot make a temporary file of a new name beside it");
}

void OutputFile::open_windows() {
    const fs::path target = wide_path(path_);
    const DWORD attributes = attributes_of(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        fail("it is a directory");
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        fail(error_text(ERROR_ACCESS_DENIED));
    // Only a file on disk is replaced; a device or a pipe is written as it is.
    bool direct = false;
    HANDLE existing = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        direct = GetFileType(existing) != FILE_TYPE_DISK;
        CloseHandle(existing);
    }
    if (direct) {
        file_ = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    } else {
        const fs::path part = target.parent_path() /
                              utf8_to_wide(partial_prefix(utf8_of(target.filename())) + windows_random_part());
        wide_part_ = part.wstring();
        remove_stale_parts(target, wide_part_);
        // No sharing of delete: while this run lives, another cannot take it for stale.
        file_ = CreateFileW(wide_part_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        kind_ = Kind::REPLACED;
    }
    if (file_ == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        wide_part_.clear();
        if (code == ERROR_PATH_NOT_FOUND && target.has_parent_path())
            if (const std::optional<fs::path> file = file_in_the_way(target.parent_path()))
                fail(utf8_of(*file) + " is a file, not a directory");
        fail(error_text(code));
    }
    if (!wide_part_.empty())
        remove_if_ended_at_once(this, [file = file_, part = wide_part_] {
            CloseHandle(file);  // open without sharing delete
            DeleteFileW(part.c_str());
        });
    open_ = true;
}

OutputFile::~OutputFile() {
    kept_after_all(this);
    if (fd_ >= 0) ux::close(fd_);
    if (!part_.empty()) ux::remove(part_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!wide_part_.empty()) DeleteFileW(wide_part_.c_str());
}

void OutputFile::write(const std::string &bytes) {
    if (!open_ || completed_) fail("already closed");
    if (is_standard_output()) {
        {
            Printing printing;
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        }
        flush_output(stdout);
        return;
    }
    buffer_ += bytes;
    if (buffer_.size() >= (1 << 16)) flush();
}

// Writes the buffer out; a short write is followed by another, which gives the reason.
void OutputFile::flush() {
    EndsAtOnce wait("interrupted while writing " + path_);
    size_t done = 0;
    while (done < buffer_.size()) {
        const size_t n = std::min<size_t>(buffer_.size() - done, 1 << 20);
        if (fd_ >= 0) {
            const long written = ux::write(fd_, buffer_.data() + done, n);
            if (written < 0) fail(ux::error_text(int(-written)));
            if (written == 0) fail(error_text(ERROR_WRITE_FAULT));
            done += size_t(written);
            continue;
        }
        DWORD written = 0;
        if (!WriteFile(file_, buffer_.data() + done, DWORD(n), &written, nullptr)) fail(error_text(GetLastError()));
        if (written == 0) fail(error_text(ERROR_WRITE_FAULT));
        done += written;
    }
    buffer_.clear();
}

// Closes what was written directly, or elsewhere than under Wine the temporary file.
void OutputFile::close_file() {
    if (fd_ >= 0) {
        const int fd = fd_;
        fd_ = -1;
        if (const int r = ux::close(fd); r < 0) fail(ux::error_text(-r));
    }
    if (file_ != INVALID_HANDLE_VALUE) {
        const HANDLE file = file_;
        file_ = INVALID_HANDLE_VALUE;
        if (!CloseHandle(file)) fail(error_text(GetLastError()));
    }
}

void OutputFile::complete() {
    if (!open_ || completed_) return;
    completed_ = true;
    if (is_standard_output()) {
        check_standard_output();
        return;
    }
    flush();
    // The temporary file stays open, and locked, until it is in its place.
    if (!part_.empty()) {
        if (const int r = ux::fsync(fd_); r < 0) fail(ux::error_text(-r));
        return;
    }
    close_file();
}

void OutputFile::commit() {
    if (!open_) return;
    complete();
    kept_after_all(this);
    open_ = false;
    if (!part_.empty()) {
        if (const int r = ux::rename(part_, target_); r < 0) fail("cannot put it in place: " + ux::error_text(-r));
        part_.clear();
        close_file();
    }
    if (!wide_part_.empty()) {
        if (!MoveFileExW(wide_part_.c_str(), wide_path(path_).c_str(), MOVEFILE_REPLACE_EXISTING))
            fail("cannot put it in place: " + error_text(GetLastError()));
        wide_part_.clear();
    }
}

void OutputFile::fail(const std::string &reason) const {
    throw OutputError((path_ == "-" ? std::string("standard output") : path_) + ": cannot write (" +
                      reason + ")");
}

void finish_all(std::initializer_list<OutputFile *> files) {
    for (OutputFile *file : files)
        if (file) file->complete();
    for (OutputFile *file : files)
        if (file) file->commit();
}

void write_file(const std::string &path, const std::string &bytes) {
    OutputFile file(path);
    file.write(bytes);
    file.finish();
}
