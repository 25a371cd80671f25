// A YUV4MPEG2 file: the header and every frame header are checked at open
// and the frames' offsets kept; each frame is then one positional read, from
// any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/clips/clip.h"
#include "host/clips/os_file.h"
#include "host/clips/y4m_header.h"

namespace y4m {

void add_offset(const std::string &name, std::vector<std::int64_t> &offsets, std::int64_t at);

// The frames found after the header: where each one's data starts, and the
// warning when the input ends inside a frame.
struct FrameIndex {
    std::vector<std::int64_t> offsets;
    std::string warning;
};

// Where a frame's data is kept, and how many of its bytes there are (fewer
// than a frame's where the input ended first).
struct FrameData {
    std::int64_t at, got;
};

// Reads every frame header from in; data(index) takes in past that frame's
// data and says where the data is kept. A clip cut short keeps its whole
// frames with a warning; one with none is refused.
template <class In, class Data>
FrameIndex index_frames(In &in, const std::string &name, std::int64_t frame_bytes, Data data) {
    FrameIndex found;
    for (;;) {
        const std::int64_t index = std::int64_t(found.offsets.size());
        const FrameStart start = read_frame_header(in, name, index);
        if (start.kind == FrameStart::END) break;
        if (start.kind == FrameStart::CUT) {
            if (found.offsets.empty()) fail(name, "frame 0: " + start.problem);
            found.warning = cut_short(name, index, 0, frame_bytes);
            break;
        }
        const FrameData frame = data(index);
        if (frame.got < frame_bytes) {
            if (found.offsets.empty()) fail(name, truncated(0, frame.got, frame_bytes));
            found.warning = cut_short(name, index, frame.got, frame_bytes);
            break;
        }
        add_offset(name, found.offsets, frame.at);
    }
    if (found.offsets.empty()) fail(name, "no frames");
    return found;
}

// The clip of the frames of file that index has found.
std::unique_ptr<Clip> file_clip(const std::string &name, std::unique_ptr<OsFile> file, const Header &h,
                                FrameIndex index);

// The clip of a file of size bytes, checked from its header to its last frame.
std::unique_ptr<Clip> open_y4m_file(const std::string &name, std::unique_ptr<OsFile> file,
                                    std::int64_t size);

}  // namespace y4m
