/*
 * Turns Windows error codes into short phrases for messages. A code is first looked up in a fixed
 * table, and one the table lacks gets the system's own message, trimmed to fit into a sentence.
 * Codes from loading a module pass through a smaller table beforehand, because some of them mean
 * something else there. module_load_error reads the thread's last error itself, so it has to be
 * called before anything else can change that value.
 */
#include "host/system/error_text.h"

#include <windows.h>

#include <cstring>

#include "host/system/text.h"

std::string error_text(unsigned long code) {
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "No space left on device";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return "No such file or directory";
    case ERROR_ACCESS_DENIED: return "Permission denied";
    case ERROR_WRITE_PROTECT: return "Read-only file system";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "the file is in use by another program";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED: return "Broken pipe";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "File exists";
    case ERROR_DIRECTORY: return "Not a directory";
    case ERROR_DIR_NOT_EMPTY: return "Directory not empty";
    case ERROR_FILENAME_EXCED_RANGE: return "File name too long";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "Cannot allocate memory";
    case ERROR_INVALID_HANDLE: return "Bad file descriptor";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE: return "Input/output error";
    case ERROR_NOT_SAME_DEVICE: return "Invalid cross-device link";
    case ERROR_BAD_EXE_FORMAT: return "not a 32-bit Windows program or DLL";
    }
    // Any other: the system's message, on one line and without its full stop.
    wchar_t *text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the buffer argument, hence the cast. Inserts are ignored because no arguments are
    // passed for them. On failure n is 0 and words stays empty.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                   nullptr, DWORD(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                   reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string words = n ? wide_to_utf8(std::wstring(text, n)) : std::string();
    if (text) LocalFree(text);
    // A message such as "Some text. \r\n" ends as "Some text"; one made only of these characters
    // ends empty and gets the fallback below.
    while (!words.empty() && (words.back() == ' ' || words.back() == '.' || words.back() == '\r' ||
                              words.back() == '\n'))
        words.pop_back();
    return words.empty() ? "an unexpected system error" : words;
}

std::string error_text(const std::error_code &error) {
    if (error.category() == std::system_category()) return error_text(static_cast<unsigned long>(error.value()));
    return std::strerror(error.value());
}

std::string module_load_error(const std::string &path) {
    // Taken first, since the conversion and the attribute query below may overwrite the thread's
    // last error.
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(utf8_to_wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return error_text(ERROR_FILE_NOT_FOUND);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a directory";
    return module_error_text(code);
}

std::string module_error_text(unsigned long code) {
    switch (code) {
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_BAD_FORMAT: return "not a 32-bit Windows DLL";
    // error_text words this code as a missing file; for a module that exists, it is a dependency
    // that was not found.
    case ERROR_MOD_NOT_FOUND: return "a DLL it needs is missing";
    case ERROR_PROC_NOT_FOUND: return "a function it imports is missing from a DLL it needs";
    case ERROR_DLL_INIT_FAILED: return "its initialisation failed";
    }
    return error_text(code);
}
