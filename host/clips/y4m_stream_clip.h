// A YUV4MPEG2 stream (standard input, a pipe, a device): read in one pass,
// frame after frame in a few frames' memory, or copied frame by frame to a
// temporary file in $TMPDIR that is then read as a file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/clips/clip.h"
#include "host/clips/os_file.h"

namespace y4m {

// The clip of the stream in, which owned holds (null for standard input, which stays open).
std::unique_ptr<Clip> open_stream(std::FILE *in, Stream owned, const std::string &name,
                                  const OpenOptions &options);

}  // namespace y4m
