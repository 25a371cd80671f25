/*
 * Turns single header tags into checked values and words the messages for input that ends inside a
 * frame. A colour space it cannot take comes back as nullopt, leaving the error to read_header,
 * while a bad side goes straight to fail. With no whole frame, truncated is the error; otherwise
 * cut_short builds the warning on it.
 */
#include "host/clips/y4m_header.h"

#include <charconv>

namespace y4m {

std::optional<SampleFormat> parse_colour_space(std::string_view tag) {
    struct Layout {
        std::string_view name;
        int shift_x, shift_y;
        bool chroma;
    };
    static constexpr Layout layouts[] = {
        {"420", 1, 1, true}, {"422", 1, 0, true}, {"444", 0, 0, true}, {"mono", 0, 0, false}};
    for (const Layout &l : layouts) {
        // No name here is a prefix of another, so at most one layout matches.
        if (!tag.starts_with(l.name)) continue;
        SampleFormat f{l.shift_x, l.shift_y, l.chroma, 8, false};
        std::string_view rest = tag.substr(l.name.size());
        if (rest.empty()) return f;
        if (l.name == "420" && (rest == "jpeg" || rest == "paldv" || rest == "mpeg2")) return f;
        // ffmpeg's high-bit-depth names: "420p10" for planar YUV, "mono16" for grey.
        if (l.chroma) {
            if (!rest.starts_with('p')) return std::nullopt;
            rest.remove_prefix(1);
        }
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), f.bits);
        // The number must fill the rest: "420p10" gives 10, but "420p10x" and "420p8" are refused.
        if (ec != std::errc() || end != rest.data() + rest.size() || f.bits < 9 || f.bits > 16)
            return std::nullopt;
        return f;
    }
    return std::nullopt;
}

int parse_side(const std::string &name, std::string_view tag, const char *what) {
    std::string_view digits = tag.substr(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc::invalid_argument || end != digits.data() + digits.size())
        fail(name, std::string("malformed ") + what + " '" + printable(tag, 32) + "'");
    // Digits too many for 64 bits are still all consumed, so they land here, not under malformed;
    // so does "W-5".
    if (ec != std::errc() || v < 1 || v > MAX_SIDE)
        fail(name, std::string(what) + " '" + printable(tag, 32) + "' out of range 1.." +
                       std::to_string(MAX_SIDE));
    return static_cast<int>(v);
}

std::string truncated(std::int64_t index, std::int64_t got, std::int64_t frame_bytes) {
    return "frame " + std::to_string(index) + " is truncated: " + std::to_string(got) + " of " +
           std::to_string(frame_bytes) + " bytes";
}

// The count of whole frames is also the broken one's index: after frames 0 to 2, complete is 3 and
// frame 3 is truncated.
std::string cut_short(const std::string &name, std::int64_t complete, std::int64_t got,
                      std::int64_t frame_bytes) {
    return printable(name) + ": " + truncated(complete, got, frame_bytes) + "; the " +
           std::to_string(complete) +
           (complete == 1 ? " complete frame before it is" : " complete frames before it are") +
           " used";
}

}  // namespace y4m
