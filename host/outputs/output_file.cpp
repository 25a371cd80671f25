#include "host/outputs/output_file.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <vector>

#include "host/system/error_text.h"
#include "host/outputs/standard_output.h"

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

// Removes what killed runs left while writing path: temporary files of its
// name that no running process holds open (a live writer's cannot be deleted).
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

}  // namespace

std::string partial_prefix(const std::string &name) { return "." + name + ".velthane-partial-"; }

void make_directories(const std::string &utf8) {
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
    const fs::path probe = wide_path(utf8) / (L".velthane-probe-" + std::to_wstring(GetCurrentProcessId()));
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
    const Place pa = place_of(a), pb = place_of(b);
    if (pa.device || pb.device || !pa.base || !pb.base) return false;
    return *pa.base == *pb.base && pa.rest == pb.rest;
}

OutputFile::OutputFile(const std::string &path) : path_(path) {
    if (path == "-") {
        open_ = true;
        return;
    }
    const fs::path target = wide_path(path);
    const DWORD attributes = attributes_of(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        fail("it is a directory");
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        fail(error_text(ERROR_ACCESS_DENIED));
    // Only a file on disk is replaced; a device such as /dev/null (whose
    // attributes Wine does not give) or a pipe is written as it is.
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
        const fs::path part =
            target.parent_path() /
            utf8_to_wide(partial_prefix(utf8_of(target.filename())) + std::to_string(GetCurrentProcessId()));
        part_ = part.wstring();
        remove_stale_parts(target, part_);
        // No sharing of delete: while this run lives, another cannot take it for stale.
        file_ = CreateFileW(part_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file_ == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        part_.clear();
        if (code == ERROR_PATH_NOT_FOUND && target.has_parent_path())
            if (const std::optional<fs::path> file = file_in_the_way(target.parent_path()))
                fail(utf8_of(*file) + " is a file, not a directory");
        fail(error_text(code));
    }
    open_ = true;
}

OutputFile::~OutputFile() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!part_.empty()) DeleteFileW(part_.c_str());
}

void OutputFile::write(const std::string &bytes) {
    if (!open_) fail("already closed");
    if (is_standard_output()) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        flush_output(stdout);
        return;
    }
    buffer_ += bytes;
    if (buffer_.size() >= (1 << 16)) flush();
}

// Writes the buffer out; a short write is followed by another, which gives the reason.
void OutputFile::flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
        DWORD written = 0;
        const DWORD n = DWORD(std::min<size_t>(buffer_.size() - done, 1 << 20));
        if (!WriteFile(file_, buffer_.data() + done, n, &written, nullptr)) fail(error_text(GetLastError()));
        if (written == 0) fail(error_text(ERROR_WRITE_FAULT));
        done += written;
    }
    buffer_.clear();
}

void OutputFile::finish() {
    if (!open_) return;
    open_ = false;
    if (is_standard_output()) {
        check_standard_output();
        return;
    }
    flush();
    const HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) fail(error_text(GetLastError()));
    if (!part_.empty()) {
        if (!MoveFileExW(part_.c_str(), wide_path(path_).c_str(), MOVEFILE_REPLACE_EXISTING))
            fail("cannot put it in place: " + error_text(GetLastError()));
        part_.clear();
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
