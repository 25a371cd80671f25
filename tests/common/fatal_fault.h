// Under Wine a fault that nothing handles starts the debugger, which waits
// instead of ending the program, so a test that crashes would hang until its
// timeout. Tests that mark what they are running end at once instead, saying
// what faulted and during what.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

inline std::string &running_case() {
    static std::string what;
    return what;
}

inline LONG WINAPI report_fatal_fault(EXCEPTION_POINTERS *e) {
    const EXCEPTION_RECORD &r = *e->ExceptionRecord;
    std::fprintf(stderr, "exception 0x%08lx at %p", static_cast<unsigned long>(r.ExceptionCode),
                 r.ExceptionAddress);
    if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r.NumberParameters >= 2)
        std::fprintf(stderr, " (%s 0x%08lx)", r.ExceptionInformation[0] ? "writing" : "reading",
                     static_cast<unsigned long>(r.ExceptionInformation[1]));
    std::fprintf(stderr, " during: %s\n", running_case().empty() ? "?" : running_case().c_str());
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;  // the process ends with the exception's code
}

// Names what runs until it goes out of scope.
struct RunningCase {
    explicit RunningCase(std::string what) {
        static const LPTOP_LEVEL_EXCEPTION_FILTER installed = [] {
            return SetUnhandledExceptionFilter(report_fatal_fault);
        }();
        (void)installed;
        running_case() = std::move(what);
    }
    ~RunningCase() { running_case().clear(); }
    RunningCase(const RunningCase &) = delete;
    RunningCase &operator=(const RunningCase &) = delete;
};
