// The YUV4MPEG2 stream header and frame headers, read from any input with
// get(), position() and ended(); each is refused at its first wrong byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "host/clips/clip.h"
#include "host/clips/clip_failure.h"
#include "host/clips/convert.h"

namespace y4m {

constexpr int MAX_SIDE = 16384;
constexpr std::int64_t MAX_PIXELS = std::int64_t{1} << 26;
// Header lines are short; the cap only stops a garbage file being read byte by byte to its end.
constexpr std::int64_t MAX_LINE = 65536;

// Whether the next bytes are s; reads no further than the first mismatch.
template <class In>
bool expect(In &in, std::string_view s) {
    for (char c : s)
        if (in.get() != static_cast<unsigned char>(c)) return false;
    return true;
}

// The rest of the line without its '\n'; nullopt when the input ends first.
template <class In>
std::optional<std::string> line(In &in, const std::string &name, const std::string &what) {
    std::string s;
    for (int c; (c = in.get()) != '\n';) {
        if (c == EOF) return std::nullopt;
        if (static_cast<std::int64_t>(s.size()) >= MAX_LINE)
            fail(name, what + " longer than " + std::to_string(MAX_LINE) + " bytes");
        s += char(c);
    }
    return s;
}

std::optional<SampleFormat> parse_colour_space(std::string_view tag);

// The value of a "W" or "H" tag, range-checked before anything is sized from it.
int parse_side(const std::string &name, std::string_view tag, const char *what);

struct Header {
    int width = 0, height = 0;
    SampleFormat format;
};

// The stream header, checked; refused at its first wrong byte.
template <class In>
Header read_header(In &in, const std::string &name) {
    constexpr std::string_view magic = "YUV4MPEG2";
    if (!expect(in, magic)) fail(name, "not a YUV4MPEG2 file");
    const int after_magic = in.get();
    if (after_magic != ' ' && after_magic != '\n') fail(name, "not a YUV4MPEG2 file");
    const std::optional<std::string> line_read =
        after_magic == ' ' ? line(in, name, "header line") : std::optional<std::string>("");
    if (!line_read) fail(name, "header line not terminated");

    Header h;
    bool full_range = false;
    std::string_view params = *line_read;
    while (!params.empty()) {
        const std::size_t cut = std::min(params.find(' '), params.size());
        const std::string_view tag = params.substr(0, cut);
        params.remove_prefix(std::min(cut + 1, params.size()));
        if (tag.empty()) continue;
        switch (tag[0]) {
        case 'W': h.width = parse_side(name, tag, "width"); break;
        case 'H': h.height = parse_side(name, tag, "height"); break;
        case 'C':
            if (auto parsed = parse_colour_space(tag.substr(1)))
                h.format = *parsed;
            else
                fail(name, "unsupported colour space '" + printable(tag, 32) + "'");
            break;
        case 'X':
            // ffmpeg's range tag: FULL for grey and the "yuvj" formats, LIMITED otherwise.
            if (tag == "XCOLORRANGE=FULL") full_range = true;
            if (tag == "XCOLORRANGE=LIMITED") full_range = false;
            break;
        default: break;  // interlacing, frame rate, aspect, comments: no bearing on the samples
        }
    }
    h.format.full_range = full_range;
    if (h.width == 0) fail(name, "no width (W) in the header");
    if (h.height == 0) fail(name, "no height (H) in the header");
    if (std::int64_t{h.width} * h.height > MAX_PIXELS)
        fail(name, std::to_string(h.width) + "x" + std::to_string(h.height) + " is more than " +
                       std::to_string(MAX_PIXELS) + " pixels");
    return h;
}

// What came where the next frame header should be.
struct FrameStart {
    enum Kind { FRAME, END, CUT } kind;
    std::string problem;  // for CUT: why the header is incomplete
};

// Reads "FRAME", its parameters and the newline. END: the input ended cleanly
// before it; CUT: the input ended inside it; anything else there is refused.
template <class In>
FrameStart read_frame_header(In &in, const std::string &name, std::int64_t index) {
    const std::string frame = "frame " + std::to_string(index);
    const std::int64_t start = in.position();
    const int first = in.get();
    if (first == EOF) return {FrameStart::END, ""};
    const std::string no_header = "no FRAME header at byte " + std::to_string(start);
    const bool marker = first == 'F' && expect(in, "RAME");
    const int after = marker ? in.get() : EOF;
    if (marker && after == '\n') return {FrameStart::FRAME, ""};
    if (marker && after == ' ') {
        if (line(in, name, "frame header")) return {FrameStart::FRAME, ""};
        return {FrameStart::CUT, "frame header not terminated"};
    }
    if (in.ended()) return {FrameStart::CUT, no_header};
    fail(name, frame + ": " + no_header);
}

std::string truncated(std::int64_t index, std::int64_t got, std::int64_t frame_bytes);

// The warning for a clip cut short after `complete` whole frames.
std::string cut_short(const std::string &name, std::int64_t complete, std::int64_t got,
                      std::int64_t frame_bytes);

}  // namespace y4m
