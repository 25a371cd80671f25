// Windows error codes as words a person can act on.
#pragma once

#include <string>
#include <system_error>

// What went wrong, in words: the codes a file, a pipe or a disk gives the host
// in the words shell tools use for them ("No space left on device"), any other
// in the system's own words. Never a bare number.
std::string error_text(unsigned long windows_error);

// The same for an error the standard library reports (a Windows code or an errno value).
std::string error_text(const std::error_code &error);

// Why a module could not be loaded, for a file that exists: not a 32-bit DLL,
// a DLL it needs missing, locked, and so on.
std::string module_error_text(unsigned long windows_error);

// Why loading the module at path failed, right after the failure: missing,
// a directory, or what module_error_text says.
std::string module_load_error(const std::string &path);
