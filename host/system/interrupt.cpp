#include "host/system/interrupt.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::atomic<int> exit_code{0};          // of the first interrupt; 0: none
std::atomic<bool> cooperating{false};   // the commands check between frames
std::atomic<HWND> scan_window{nullptr}, close_window{nullptr};

// The wake of every InterruptWatch alive.
std::mutex wakes_mutex;
std::vector<const std::function<void()> *> wakes;

void say(const char *line) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(strlen(line)), &written, nullptr);
}

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI on_control_event(DWORD event) {
    int code = EXIT_INTERRUPTED;
    if (event == CTRL_CLOSE_EVENT) code = EXIT_HUNG_UP;
    if (event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) code = EXIT_TERMINATED;
    int none = 0;
    const bool first = exit_code.compare_exchange_strong(none, code);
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
        std::lock_guard<std::mutex> lock(wakes_mutex);
        for (const std::function<void()> *wake : wakes) (*wake)();
    }
    // The system ends the process once the handler of these returns: wait for
    // the commands to clean up and end it themselves.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

}  // namespace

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

void stop_if_interrupted(int frame, int count) {
    if (interrupted())
        throw Interrupted("interrupted at frame " + std::to_string(frame) + " of " +
                          std::to_string(count));
}

void stop_if_interrupted(const std::string &what) {
    if (interrupted()) throw Interrupted(what);
}

std::function<void(std::int64_t)> stop_spooling_if_interrupted() {
    return [](std::int64_t bytes) {
        stop_if_interrupted("interrupted while reading the clip, after " + std::to_string(bytes) + " bytes");
    };
}
