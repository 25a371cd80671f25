// Crafted pairs measured through the real plug-in: what an uneven pair of a
// clip's own content and motion scores (see Reference in host/analysis.h).
#pragma once

#include <vector>

#include "host/answers/analysis.h"
#include "host/session/host.h"

// For each frame n (1 <= n < the clip's frame count), with the colour left
// out: frame n - 1 followed by frame n, then by the picture woven from frame
// n's top field (its even rows) and frame n - 1's bottom field (its odd
// rows), then by the picture woven the other way round; at gain 12, the
// values the plug-in's title shows. A frame whose pairs the plug-in does not
// measure (a render that fails or shows no value) is left out.
//
// All the frames' pairs go through one session (a second Host, with options
// but no read-ahead) on a clip of six frames per frame n that composes each
// one into the image the session's pool hands it, from frames n - 1 and n:
// those two are read in the order of frames into two buffers reused for
// every n (frame n - 1 not again when it was the frame before's n, as in runs
// of consecutive frames), so memory stays a few frames whatever the count. The
// module is the one the caller's session uses; this session resets its
// navigation as it starts (GetFilterTable) and then only renders, which
// leaves the titles what a session of their own would show (reference.cpp
// says why). Throws ClipError when a frame cannot be read and PluginFault when
// the plug-in writes to an image; the clip must not be one-pass.
std::vector<Reference> measure_references(Clip &clip, const HostOptions &options,
                                          const std::vector<int> &frames);
