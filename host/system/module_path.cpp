/*
 * Works out which module file to load, as a UTF-8 path.
 */
#include "host/system/module_path.h"

#include <windows.h>

#include <filesystem>

#include "host/system/text.h"

std::string module_beside_program() {
    std::wstring path(32768, L'\0');
    // The call returns the length without the terminator, so this trims the buffer; on failure it
    // returns 0 and the bare file name results.
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    const size_t slash = path.find_last_of(L"\\/");
    return wide_to_utf8(slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) +
           "velthane.auf";
}

std::string module_file(const std::string &path) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(utf8_to_wide(path), ignored);
    // If the path cannot be made absolute, it is used as given.
    std::string file = absolute.empty() ? path : wide_to_utf8(absolute.wstring());
    // The system adds ".dll" to a name without an extension; a final dot stops it.
    if (!std::filesystem::path(utf8_to_wide(file)).has_extension()) file += ".";
    return file;
}
