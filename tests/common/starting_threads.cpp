#include "tests/common/starting_threads.h"

#include <windows.h>

#include <tlhelp32.h>

#include <atomic>

namespace {

// The threads that have started and not yet ended, by id; a thread has
// started once the loader has told this program's TLS callbacks it attached,
// which it does on the thread itself, after Wine's start-up of it and before
// the thread's own code. Fixed storage, no destructor: threads attach and
// detach while static objects are destroyed at the program's end.
constexpr int MOST_THREADS = 1024;
std::atomic<DWORD> started[MOST_THREADS];
std::atomic<bool> untracked{false};     // more threads at once than started holds
std::atomic<HANDLE> changed{nullptr};   // set after each attach and detach, once someone waits

void NTAPI on_thread(PVOID, DWORD reason, PVOID) {
    const DWORD id = GetCurrentThreadId();
    if (reason == DLL_THREAD_ATTACH || reason == DLL_PROCESS_ATTACH) {  // the latter on the main thread
        bool recorded = false;
        for (auto &slot : started) {
            DWORD none = 0;
            if (slot.compare_exchange_strong(none, id)) {
                recorded = true;
                break;
            }
        }
        if (!recorded) untracked = true;
    } else if (reason == DLL_THREAD_DETACH) {
        for (auto &slot : started) {
            DWORD self = id;
            if (slot.compare_exchange_strong(self, 0)) break;
        }
    } else {
        return;
    }
    if (HANDLE event = changed.load()) SetEvent(event);
}

// Between the C runtime's TLS callbacks (.CRT$XLA .. .CRT$XLZ), so that the
// loader calls it for every thread of the program.
__attribute__((section(".CRT$XLV"), used)) PIMAGE_TLS_CALLBACK tls_callback = on_thread;

}  // namespace

bool thread_has_started(unsigned long thread_id) {
    for (const auto &slot : started)
        if (slot.load() == thread_id) return true;
    return false;
}

// Until thread id has started or ended.
static void wait_until_started(DWORD id, HANDLE event, void (*waiting_for)(unsigned long)) {
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    if (!thread) return;  // ended already
    for (bool told = false;; told = true) {
        ResetEvent(event);  // before looking, so that an attach from now on wakes the wait
        if (untracked.load() || thread_has_started(id)) break;
        if (waiting_for && !told) waiting_for(id);
        const HANDLE either[] = {event, thread};
        if (WaitForMultipleObjects(2, either, FALSE, INFINITE) != WAIT_OBJECT_0) break;  // it ended
    }
    CloseHandle(thread);
}

void wait_for_starting_threads(void (*waiting_for)(unsigned long)) {
    // Kept to the end of the process: a thread detaching now may still set it.
    static HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event) return;
    changed = event;
    const DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self)
            wait_until_started(entry.th32ThreadID, event, waiting_for);
    CloseHandle(snapshot);
}
