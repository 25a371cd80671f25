// Progress on a terminal: one line that each new text overwrites in place.
#pragma once

#include <io.h>

#include <cstdio>
#include <string>

class ProgressLine {
public:
    // Shows nothing when terminal is null.
    explicit ProgressLine(std::FILE *terminal) : terminal_(terminal) {}
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    void show(const std::string &text) {
        if (!terminal_) return;
        // Blanks over whatever of the previous text the new one does not cover.
        std::string line = "\r" + text;
        if (int(text.size()) < width_) line.append(width_ - text.size(), ' ');
        write(line);
        width_ = int(text.size());
    }
    void clear() {
        if (!terminal_ || width_ == 0) return;
        std::string blank(width_ + 2, ' ');
        blank.front() = blank.back() = '\r';
        write(blank);
        width_ = 0;
    }

private:
    // In one write: a console given the bytes of one character in separate
    // writes shows garbage, and the C library writes an unbuffered stream such
    // as standard error a byte at a time.
    void write(const std::string &bytes) {
        std::fflush(terminal_);
        _write(_fileno(terminal_), bytes.data(), unsigned(bytes.size()));
    }

    std::FILE *terminal_;
    int width_ = 0;  // bytes on the line now
};

// Standard error when it is a terminal, for a ProgressLine; null otherwise.
inline std::FILE *progress_terminal() { return _isatty(_fileno(stderr)) ? stderr : nullptr; }
