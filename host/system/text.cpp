/*
 * Converts strings between code pages and UTF-16, with UTF-16 as the middle step from code page
 * 932 to UTF-8.
 */
#include "host/system/text.h"

#include <windows.h>

namespace {

std::wstring to_wide(UINT code_page, const std::string &text) {
    if (text.empty()) return {};
    // The first call only measures. The explicit length leaves the terminator out of n and lets
    // embedded nulls through; empty text returned earlier, as the function rejects a zero length.
    const int n = MultiByteToWideChar(code_page, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

}  // namespace

std::string wide_to_utf8(const std::wstring &text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring utf8_to_wide(const std::string &text) { return to_wide(CP_UTF8, text); }

std::string cp932_to_utf8(const std::string &text) { return wide_to_utf8(to_wide(932, text)); }
