#include "host/session/write_detector.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "host/session/guarded_memory.h"

namespace {

// Every watcher alive, for the fault handler, which must not take locks.
constexpr int MOST_WATCHERS = 64;
std::atomic<WriteWatcher *> watchers[MOST_WATCHERS];

LONG CALLBACK on_fault(EXCEPTION_POINTERS *e) {
    const EXCEPTION_RECORD &r = *e->ExceptionRecord;
    // Writes only: a read where the plug-in may not read still faults as it should.
    if (r.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r.NumberParameters < 2 ||
        r.ExceptionInformation[0] != 1)
        return EXCEPTION_CONTINUE_SEARCH;
    const void *address = reinterpret_cast<const void *>(r.ExceptionInformation[1]);
    for (auto &entry : watchers) {
        WriteWatcher *watcher = entry.load();
        if (!watcher || !watcher->noted_write(address)) continue;
        // Let this write through; the run fails once the plug-in returns.
        const std::uintptr_t page = std::uintptr_t(address) / page_size() * page_size();
        DWORD old;
        return VirtualProtect(reinterpret_cast<void *>(page), page_size(), PAGE_READWRITE, &old)
                   ? EXCEPTION_CONTINUE_EXECUTION
                   : EXCEPTION_CONTINUE_SEARCH;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void watch_writes(WriteWatcher &watcher) {
    static const PVOID handler = AddVectoredExceptionHandler(1, on_fault);
    (void)handler;
    for (auto &entry : watchers) {
        WriteWatcher *none = nullptr;
        if (entry.compare_exchange_strong(none, &watcher)) return;
    }
}

void stop_watching_writes(WriteWatcher &watcher) {
    for (auto &entry : watchers) {
        WriteWatcher *self = &watcher;
        if (entry.compare_exchange_strong(self, nullptr)) return;
    }
}
