#include "host/system/interrupt.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::atomic<int> exit_code{0};          // of the first interrupt; 0: none
std::atomic<bool> cooperating{false};   // the commands check between frames
std::atomic<bool> stopping{false};      // an Interrupted has been thrown
std::atomic<HWND> scan_window{nullptr}, close_window{nullptr};

// The wake of every InterruptWatch alive.
std::mutex wakes_mutex;
std::vector<const std::function<void()> *> wakes;

// The last frame boundary passed (stop_if_interrupted) and the count then,
// packed, -1 before the first: where a run ended at once stopped.
std::atomic<std::int64_t> boundary{-1};

// A count below 0 is a stream's: the frames read so far are no total.
std::string where_stopped(int frame, int count) {
    if (count >= 0) return "interrupted at frame " + std::to_string(frame) + " of " + std::to_string(count);
    if (frame <= 0) return "interrupted at frame 0 of a stream";
    return "interrupted after frame " + std::to_string(frame - 1) + " of a stream";
}

// Set once the first interrupt's exit code is.
const HANDLE arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);

// The EndsAtOnce waits alive, innermost last, and the temporary files they remove.
std::mutex at_once_mutex;
std::vector<const std::string *> at_once;
std::vector<std::pair<const void *, std::function<void()>>> to_remove;
std::function<std::string()> ended_line;  // what a run ended at once says, if not where it stopped

void say(const char *line) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(strlen(line)), &written, nullptr);
}

// Ends the program now, from whatever thread, with the temporary files gone.
// TerminateProcess
// rather than ExitProcess: the thread left in its wait may hold the C
// library's locks, which ExitProcess would wait for as it flushes.
[[noreturn]] void end_at_once(const std::string &what) {
    for (const auto &[owner, remove] : to_remove) remove();
    const std::int64_t at = boundary.load();
    const std::string line = ended_line ? ended_line()
                             : at < 0   ? what
                                        : where_stopped(int(at >> 32), int(std::uint32_t(at)));
    if (!line.empty()) say(("velthane-host: " + line + "\n").c_str());
    TerminateProcess(GetCurrentProcess(), UINT(exit_code.load()));
    ExitProcess(UINT(exit_code.load()));
}

// What an interrupt does, on whatever thread it is heard.
void interrupt_with(int code) {
    int none = 0;
    const bool first = exit_code.compare_exchange_strong(none, code);
    SetEvent(arrived);
    if (!cooperating.load()) {
        say("velthane-host: interrupted\n");
        ExitProcess(UINT(code));
    }
    if (first) {
        // Any key but Down and Up ends a running scan, as a user would end it;
        // with no scan running it does nothing.
        if (HWND settings = scan_window.load()) {
            PostMessageA(settings, WM_KEYDOWN, VK_ESCAPE, 1);
            PostMessageA(settings, WM_KEYUP, VK_ESCAPE, LPARAM(0xC0000001u));
        }
        if (HWND window = close_window.load()) PostMessageA(window, WM_CLOSE, 0, 0);
    }
    {
        std::lock_guard<std::mutex> lock(at_once_mutex);
        if (!at_once.empty()) end_at_once(*at_once.back());
    }
    if (first) {
        std::lock_guard<std::mutex> lock(wakes_mutex);
        for (const std::function<void()> *wake : wakes) (*wake)();
    }
}

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI on_control_event(DWORD event) {
    int code = EXIT_INTERRUPTED;
    if (event == CTRL_CLOSE_EVENT) code = EXIT_HUNG_UP;
    if (event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) code = EXIT_TERMINATED;
    interrupt_with(code);
    // The system ends the process once the handler of these returns: wait for
    // the commands to clean up and end it themselves.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

}  // namespace

Interrupted::Interrupted(const std::string &what) : std::runtime_error(what) { stopping.store(true); }

void install_interrupt_handler() {
    SetConsoleCtrlHandler(on_control_event, TRUE);
    // Until now Wine ends the program on Ctrl-C with exit code 0; a script
    // running the program learns from this file that an interrupt is handled.
    if (const wchar_t *ready = _wgetenv(L"VELTHANE_HANDLES_INTERRUPTS")) {
        const HANDLE file = CreateFileW(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
}

void stop_at_frame_boundaries() { cooperating.store(true); }

void interrupt_as_told(int code) { interrupt_with(code); }

InterruptWatch::InterruptWatch(std::function<void()> wake) : wake_(std::move(wake)) {
    std::lock_guard<std::mutex> lock(wakes_mutex);
    wakes.push_back(&wake_);
}

InterruptWatch::~InterruptWatch() {
    std::lock_guard<std::mutex> lock(wakes_mutex);
    wakes.erase(std::find(wakes.begin(), wakes.end(), &wake_));
}

void end_scans_in(HWND settings_window, HWND close) {
    scan_window.store(settings_window);
    close_window.store(close);
    // An interrupt that came before the window did.
    if (interrupted() && settings_window) PostMessageA(settings_window, WM_KEYDOWN, VK_ESCAPE, 1);
    if (interrupted() && close) PostMessageA(close, WM_CLOSE, 0, 0);
}

bool interrupted() { return exit_code.load() != 0; }

int interrupt_exit_code() { return exit_code.load(); }

std::string interruption_at(int frame, int count, bool stream) { return where_stopped(frame, stream ? -1 : count); }

void stop_if_interrupted(int frame, int count, bool stream) {
    if (stream) count = -1;
    boundary.store(std::int64_t(frame) << 32 | std::uint32_t(count));
    if (interrupted()) throw Interrupted(where_stopped(frame, count));
}

void stop_if_interrupted(const std::string &what) {
    if (interrupted()) throw Interrupted(what);
}

std::function<void(std::int64_t)> stop_spooling_if_interrupted() {
    return [](std::int64_t bytes) {
        settle_interrupts();  // the last call comes at the stream's end
        stop_if_interrupted("interrupted while reading the clip, after " + std::to_string(bytes) + " bytes");
    };
}

EndsAtOnce::EndsAtOnce(std::string what) : what_(std::move(what)) {
    std::lock_guard<std::mutex> lock(at_once_mutex);
    // An interrupt that came before would never end this wait.
    if (interrupted() && !stopping.load()) end_at_once(what_);
    at_once.push_back(&what_);
}

// An interrupt ending the program meanwhile holds the lock until it has.
EndsAtOnce::~EndsAtOnce() {
    std::lock_guard<std::mutex> lock(at_once_mutex);
    at_once.erase(std::find(at_once.begin(), at_once.end(), &what_));
}

void remove_if_ended_at_once(const void *owner, std::function<void()> remove) {
    std::lock_guard<std::mutex> lock(at_once_mutex);
    to_remove.emplace_back(owner, std::move(remove));
}

void create_removed_if_ended_at_once(const void *owner, const std::function<std::function<void()>()> &create) {
    std::lock_guard<std::mutex> lock(at_once_mutex);
    if (std::function<void()> remove = create()) to_remove.emplace_back(owner, std::move(remove));
}

void say_when_ended_at_once(std::function<std::string()> line) {
    std::lock_guard<std::mutex> lock(at_once_mutex);
    ended_line = std::move(line);
}

void kept_after_all(const void *owner) {
    std::lock_guard<std::mutex> lock(at_once_mutex);
    std::erase_if(to_remove, [owner](const auto &entry) { return entry.first == owner; });
}

// Wine turns SIGINT into a thread it starts in the process at kernelbase's
// CtrlRoutine, which runs the handlers; that thread may take a millisecond
// and more to get there. Any such thread alive is waited for, until it has
// run the handler or ended.
void settle_interrupts() {
    if (interrupted()) return;
    using QueryThread = LONG(WINAPI *)(HANDLE, int, void *, ULONG, ULONG *);
    constexpr int START_ADDRESS = 9;  // ThreadQuerySetWin32StartAddress
    static const FARPROC ctrl_routine = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
    static const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    if (!ctrl_routine || !query) return;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    const DWORD process = GetCurrentProcessId(), self = GetCurrentThreadId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
        const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        void *start = nullptr;
        if (query(thread, START_ADDRESS, &start, sizeof start, nullptr) >= 0 &&
            start == reinterpret_cast<void *>(ctrl_routine)) {
            const HANDLE either[] = {thread, arrived};
            WaitForMultipleObjects(2, either, FALSE, INFINITE);
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
}
