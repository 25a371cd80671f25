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

GuardedMemory::GuardedMemory(std::size_t size, std::size_t split) : size_(size) {
    if (split > size) split = size;
    const std::size_t before = round_up_to_pages(split), after = round_up_to_pages(size - split);
    // A block of no data still gets a page, so that the data has an address.
    pages_bytes_ = before + after > 0 ? before + after : page_size();
    if (pages_bytes_ < before || pages_bytes_ + page_size() < pages_bytes_) return;  // wrapped
    base_ = static_cast<char *>(
        VirtualAlloc(nullptr, pages_bytes_ + page_size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!base_) return;
    DWORD old;
    if (!VirtualProtect(base_ + pages_bytes_, page_size(), PAGE_NOACCESS, &old)) {
        VirtualFree(base_, 0, MEM_RELEASE);
        base_ = nullptr;
        return;
    }
    data_ = base_ + (before - split);
}

GuardedMemory::~GuardedMemory() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
}

bool GuardedMemory::holds(const void *address) const {
    const char *p = static_cast<const char *>(address);
    return base_ && p >= base_ && p < base_ + pages_bytes_;
}

bool GuardedMemory::make_writable() {
    DWORD old;
    return base_ && VirtualProtect(base_, pages_bytes_, PAGE_READWRITE, &old);
}

bool GuardedMemory::make_read_only() {
    DWORD old;
    return base_ && VirtualProtect(base_, pages_bytes_, PAGE_READONLY, &old);
}

bool GuardedMemory::restrict_to_rows(const void *first, std::size_t stride, std::size_t row_bytes,
                                     std::int64_t rows) {
    DWORD old;
    if (!base_ || !VirtualProtect(base_, pages_bytes_, PAGE_NOACCESS, &old)) return false;
    if (rows <= 0 || row_bytes == 0) return true;
    const std::size_t page = page_size();
    const std::size_t start = std::size_t(static_cast<const char *>(first) - base_);
    // Runs of readable pages, each protected once when the next row leaves it.
    std::size_t lo = 0, hi = 0;
    bool open = false;
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::size_t from = start + std::size_t(r) * stride, to = from + row_bytes;
        const std::size_t p = from / page * page, q = round_up_to_pages(to);
        if (open && p <= hi) {
            hi = q > hi ? q : hi;
            continue;
        }
        if (open && !VirtualProtect(base_ + lo, hi - lo, PAGE_READONLY, &old)) return false;
        lo = p;
        hi = q;
        open = true;
    }
    return VirtualProtect(base_ + lo, hi - lo, PAGE_READONLY, &old) != FALSE;
}
