// Memory of its own for one image, with page protections that make the
// accesses a plug-in must not make fault at once: a page that may not be read
// after the data, and pages made read-only or unreadable as the caller says.
// The host's frame pool and the tests that guard images both use it.
//
// With a second view, the same pages are also mapped at another address that
// stays writable, where the host fills the image: the plug-in's view is then
// protected once and stays so from fill to fill, instead of being made
// writable and protected again around every fill (each a change of every
// page's entry, about a third of a millisecond for a 720x480 image).
#pragma once

#include <atomic>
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
    // accessed. The data is readable and writable until protected. second_view:
    // the pages also at fill_data(), always writable. ok() is false when the
    // system has no memory or address space for it.
    GuardedMemory(std::size_t size, std::size_t split, bool second_view = false);
    ~GuardedMemory();
    GuardedMemory(const GuardedMemory &) = delete;
    GuardedMemory &operator=(const GuardedMemory &) = delete;

    bool ok() const { return base_ != nullptr; }
    // The data as the plug-in sees it, protected as the calls below say.
    char *data() const { return data_; }
    // The same data for filling it: the second view, else data() itself,
    // which begin_fill() has made writable.
    char *fill_data() const { return fill_; }
    std::size_t size() const { return size_; }
    // Whether address lies in data()'s pages (those around the data included,
    // the final guard page not).
    bool holds(const void *address) const;

    // Makes fill_data() writable: data()'s every page, when there is no second view.
    bool begin_fill();
    // Every page of data() read-only.
    bool make_read_only();
    // Only the pages of data() that hold part of one of rows rows, each
    // row_bytes long and stride bytes after the previous one from first (which
    // lies in the data), may be read; every other page may not be accessed at
    // all. No rows, or rows of no bytes: nothing may be accessed.
    bool restrict_to_rows(const void *first, std::size_t stride, std::size_t row_bytes, std::int64_t rows);
    // A page of data() was made writable behind this object's back (to let a
    // fault's write through): the next protection is made again in full.
    // Safe in a fault handler.
    void protection_lifted() { protection_ = Protection::none; }

private:
    enum class Protection { none, read_only, rows };
    // Whether data() already has the protection asked for (from the same
    // rows: their layout is the image's, the same at every fill).
    bool has(Protection p) const { return second_view_ && protection_ == p; }
    void release();

    const bool second_view_;
    char *base_ = nullptr;    // the plug-in's view: data pages, then the guard page
    char *writer_ = nullptr;  // the second view, if any
    std::size_t pages_bytes_ = 0;  // the block without its guard page
    char *data_ = nullptr, *fill_ = nullptr;
    std::size_t size_ = 0;
    std::atomic<Protection> protection_{Protection::none};
};
