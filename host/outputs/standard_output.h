// Standard output, checked: every byte the program prints reaches it or the
// run fails naming the real reason ("No space left on device", "Broken pipe").
#pragma once

#include <cstdio>
#include <string>

class Clip;

#include "host/system/interrupt.h"

// Around what a command prints: the C library may write any printf through
// at once, and a write to a pipe no one reads waits until someone does, so an
// interrupt meanwhile ends the program at once (EndsAtOnce).
class Printing : public EndsAtOnce {
public:
    Printing() : EndsAtOnce("interrupted while writing standard output") {}
};

// Flushes what is buffered and throws OutputError if any write so far failed.
void check_standard_output();

// After a line or a few: throws OutputError when a write to out (standard
// output or another stream) failed. Standard output is flushed at most ten
// times a second, so that a reader sees lines as they come but a run of many
// short lines does not pay a write for each.
void flush_output(std::FILE *out);

// At the end of the program: flushes and closes standard output; the reason
// of the first failure, or empty.
std::string finish_standard_output();

// The clip's warning (a truncated last frame left out, ...), if it has one, as
// one line on standard error: what every command prints at its end.
void print_clip_warning(const Clip &clip);
