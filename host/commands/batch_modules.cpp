/*
 * Gives each of n sessions a module path: number 0 gets the module itself, the others numbered
 * copies in the temporary folder. The constructor does all the copying and opens a delete-on-close
 * handle on each copy; the destructor only closes those handles, and that is what removes the
 * files. paths_ therefore holds one entry more than held_.
 */
#include "host/commands/batch_modules.h"

#include "host/system/error_text.h"
#include "host/system/errors.h"
#include "host/system/module_path.h"
#include "host/system/text.h"

ModuleCopies::ModuleCopies(const std::string &module, int n) {
    paths_.push_back(module);
    // A single session needs no copy, so the temporary folder is not even looked up.
    if (n <= 1) return;
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH)
        throw HostError("cannot find the temporary folder for copies of the plug-in (" + error_text(GetLastError()) + ")");
    const std::wstring source = utf8_to_wide(module_file(module));
    // The process id keeps hosts running side by side apart: with n = 3, process 420 makes names
    // ending in 420-1.auf and 420-2.auf. GetTempPathW ends the folder with a backslash, so none is
    // added.
    const std::wstring prefix = std::wstring(folder) + L"velthane-session-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    try {
        for (int k = 1; k < n; ++k) {
            const std::wstring copy = prefix + std::to_wstring(k) + L".auf";
            if (!CopyFileW(source.c_str(), copy.c_str(), FALSE))
                throw HostError(module + ": cannot copy the plug-in for a session of its own (" +
                                error_text(GetLastError()) + ")");
            // The loader opens it sharing deletion; so this handle can delete it on close.
            const HANDLE held = CreateFileW(copy.c_str(), GENERIC_READ | DELETE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (held == INVALID_HANDLE_VALUE) {
                // Saved first, since DeleteFileW can overwrite the last error. With no handle
                // held, the copy has to be deleted by name.
                const DWORD error = GetLastError();
                DeleteFileW(copy.c_str());
                throw HostError(module + ": cannot hold a copy of the plug-in (" + error_text(error) + ")");
            }
            held_.push_back(held);
            paths_.push_back(wide_to_utf8(copy));
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the copies already held are
        // released here.
        for (HANDLE h : held_) CloseHandle(h);
        throw;
    }
}

ModuleCopies::~ModuleCopies() {
    for (HANDLE h : held_) CloseHandle(h);
}
