// Crafted pairs measured through the real plug-in: what an uneven pair of a
// clip's own content and motion scores (see Reference in host/analysis.h).
#pragma once

#include <vector>

#include "host/analysis.h"
#include "host/host.h"

// For each frame n (1 <= n < the clip's frame count), with the colour left
// out: frame n - 1 followed by frame n, then by the picture woven from frame
// n's top field (its even rows) and frame n - 1's bottom field (its odd
// rows), then by the picture woven the other way round; shown through the
// plug-in in a session of its own (a second Host on a memory clip of the six
// frames) at gain 12, the values its title shows. A frame whose pairs the
// plug-in does not measure is left out. The module is the same one the
// caller's session uses: its own state (the jump history) starts afresh with
// each session. Throws ClipError when a frame cannot be read; the clip must
// not be one-pass.
std::vector<Reference> measure_references(Clip &clip, const HostOptions &options,
                                          const std::vector<int> &frames);
