// How the clip reader reports a failure: one line naming the input.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "host/clips/clip.h"

namespace y4m {

// Keeps a message on one line whatever bytes the file or the path holds.
inline std::string printable(std::string_view s, std::size_t max = std::string_view::npos) {
    std::string out;
    for (unsigned char c : s.substr(0, max)) out += c < 0x20 || c == 0x7f ? '?' : char(c);
    if (s.size() > max) out += "...";
    return out;
}

[[noreturn]] inline void fail(const std::string &name, const std::string &problem) {
    throw ClipError(printable(name) + ": " + problem);
}

inline std::string errno_text(int code) { return std::strerror(code); }

}  // namespace y4m
