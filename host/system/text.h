// Text between the encodings the host meets: code page 932 (the plug-in's
// titles), the ANSI code page, UTF-16 (the wide Windows functions) and UTF-8
// (what the commands print, and every path the host holds).
#pragma once

#include <string>

// Code page 932 text as UTF-8.
std::string cp932_to_utf8(const std::string &text);

// UTF-8 as UTF-16 for the wide functions, and back.
std::wstring utf8_to_wide(const std::string &text);
std::string wide_to_utf8(const std::wstring &text);
