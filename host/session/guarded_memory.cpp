/*
 * Reserves whole pages for one image plus an inaccessible page after them, placing the data so
 * that a chosen byte offset falls on a page boundary. The constructor either completes or leaves
 * base_ null, which the later calls test. A fill starts with begin_fill, writes through fill_, and
 * ends with a call that protects the view at data_. protection_ remembers the protection last
 * completed, so that with a second view a repeated request costs nothing.
 */
#include "host/session/guarded_memory.h"

#include <windows.h>

std::size_t page_size() {
    static const std::size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return std::size_t(info.dwPageSize);
    }();
    return size;
}

std::size_t round_up_to_pages(std::size_t bytes) {
    return (bytes + page_size() - 1) / page_size() * page_size();
}

GuardedMemory::GuardedMemory(std::size_t size, std::size_t split, bool second_view)
    : second_view_(second_view), size_(size) {
    if (split > size) split = size;
    const std::size_t before = round_up_to_pages(split), after = round_up_to_pages(size - split);
    // A block of no data still gets a page, so that the data has an address.
    pages_bytes_ = before + after > 0 ? before + after : page_size();
    // Either sum can wrap in size_t; returning here leaves base_ null, so ok() is false.
    if (pages_bytes_ < before || pages_bytes_ + page_size() < pages_bytes_) return;  // wrapped
    const std::size_t block = pages_bytes_ + page_size();
    if (second_view) {
        // Two views of one section of the paging file: the plug-in's with the
        // guard page, the host's without.
        const std::uint64_t bytes = block;
        // The size goes in as two 32-bit halves; bytes is 64-bit because shifting a 32-bit size_t
        // by 32 would be undefined.
        const HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                  DWORD(bytes >> 32), DWORD(bytes), nullptr);
        if (!section) return;
        base_ = static_cast<char *>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, block));
        writer_ = static_cast<char *>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, pages_bytes_));
        CloseHandle(section);  // the views keep it
        if (!base_ || !writer_) {
            release();
            return;
        }
    } else {
        base_ = static_cast<char *>(VirtualAlloc(nullptr, block, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!base_) return;
    }
    DWORD old;
    if (!VirtualProtect(base_ + pages_bytes_, page_size(), PAGE_NOACCESS, &old)) {
        release();
        return;
    }
    // With 4096-byte pages and size == split == 10000, before is 12288: the data starts at 2288
    // and ends exactly where the guard page begins.
    data_ = base_ + (before - split);
    fill_ = writer_ ? writer_ + (before - split) : data_;
}

GuardedMemory::~GuardedMemory() { release(); }

void GuardedMemory::release() {
    if (second_view_) {
        if (writer_) UnmapViewOfFile(writer_);
        if (base_) UnmapViewOfFile(base_);
    } else if (base_) {
        VirtualFree(base_, 0, MEM_RELEASE);
    }
    // Cleared so that the destructor, running after a failed constructor's release, frees nothing
    // twice.
    base_ = writer_ = nullptr;
}

bool GuardedMemory::holds(const void *address) const {
    const char *p = static_cast<const char *>(address);
    return base_ && p >= base_ && p < base_ + pages_bytes_;
}

bool GuardedMemory::begin_fill() {
    if (!base_) return false;
    if (writer_) return true;
    DWORD old;
    protection_ = Protection::none;
    return VirtualProtect(base_, pages_bytes_, PAGE_READWRITE, &old) != FALSE;
}

bool GuardedMemory::make_read_only() {
    if (has(Protection::read_only)) return true;
    DWORD old;
    if (!base_ || !VirtualProtect(base_, pages_bytes_, PAGE_READONLY, &old)) return false;
    protection_ = Protection::read_only;
    return true;
}

bool GuardedMemory::restrict_to_rows(const void *first, std::size_t stride, std::size_t row_bytes,
                                     std::int64_t rows) {
    if (has(Protection::rows)) return true;
    DWORD old;
    // Forgotten first, so that a failure part way is not taken for finished protection next time.
    protection_ = Protection::none;
    if (!base_ || !VirtualProtect(base_, pages_bytes_, PAGE_NOACCESS, &old)) return false;
    if (rows > 0 && row_bytes > 0) {
        const std::size_t page = page_size();
        const std::size_t start = std::size_t(static_cast<const char *>(first) - base_);
        // Runs of readable pages, each protected once when the next row leaves it.
        std::size_t lo = 0, hi = 0;
        bool open = false;
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::size_t from = start + std::size_t(r) * stride, to = from + row_bytes;
            const std::size_t p = from / page * page, q = round_up_to_pages(to);
            // With 4096-byte pages, start 0 and rows of 3000 bytes, stride 5000 puts row 1 at page
            // 4096, which touches hi and extends the run; stride 12288 leaves a gap and starts a
            // new one.
            if (open && p <= hi) {
                hi = q > hi ? q : hi;
                continue;
            }
            if (open && !VirtualProtect(base_ + lo, hi - lo, PAGE_READONLY, &old)) return false;
            lo = p;
            hi = q;
            open = true;
        }
        // The loop protects a run only when a later one starts, so the last is still pending.
        if (!VirtualProtect(base_ + lo, hi - lo, PAGE_READONLY, &old)) return false;
    }
    protection_ = Protection::rows;
    return true;
}
