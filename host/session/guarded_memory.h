// Memory of its own for one image, with page protections that make the
// accesses a plug-in must not make fault at once: a page that may not be read
// after the data, and pages made read-only or unreadable as the caller says.
// The host's frame pool and the tests that guard images both use it.
#pragma once

#include <cstddef>
#include <cstdint>

// The system's page size in bytes.
std::size_t page_size();
// bytes rounded up to whole pages.
std::size_t round_up_to_pages(std::size_t bytes);

class GuardedMemory {
public:
    // size bytes of data placed so that byte offset split of it lies at the
    // start of a page (split == size: the data ends at a page boundary;
    // split == 0: it starts at one), followed by a page that may never be
    // accessed. The data is readable and writable until protected. ok() is
    // false when the system has no memory or address space for it.
    GuardedMemory(std::size_t size, std::size_t split);
    ~GuardedMemory();
    GuardedMemory(const GuardedMemory &) = delete;
    GuardedMemory &operator=(const GuardedMemory &) = delete;

    bool ok() const { return base_ != nullptr; }
    char *data() const { return data_; }
    std::size_t size() const { return size_; }
    // Whether address lies in the data's pages (those around the data included,
    // the final guard page not).
    bool holds(const void *address) const;

    // Every page of the data readable and writable, for filling it.
    bool make_writable();
    // Every page of the data read-only.
    bool make_read_only();
    // Only the pages that hold part of one of rows rows, each row_bytes long
    // and stride bytes after the previous one from first (which lies in the
    // data), may be read; every other page may not be accessed at all. No
    // rows, or rows of no bytes: nothing may be accessed.
    bool restrict_to_rows(const void *first, std::size_t stride, std::size_t row_bytes, std::int64_t rows);

private:
    char *base_ = nullptr;   // the reserved block: data pages, then the guard page
    std::size_t pages_bytes_ = 0;  // the block without its guard page
    char *data_ = nullptr;
    std::size_t size_ = 0;
};
