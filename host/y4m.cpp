// YUV4MPEG2 reader: the header and every frame header are checked at open,
// then frames are read one at a time at the offsets found.
#include "clip.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "host/text.h"
#include <fcntl.h>
#include <io.h>
#else
#include <sys/types.h>
static_assert(sizeof(off_t) >= 8, "clips over 2 GB need 64-bit file offsets");
#endif

namespace {

// The largest width or height accepted.
constexpr int MAX_SIDE = 16384;
// A separate cap, since two sides of 16384 would make 2^28 pixels; 16384 x 4096 is just allowed.
// At three full planes of two bytes a sample, a frame stays within 402,653,184 bytes, which fits a
// 32-bit size_t.
constexpr std::int64_t MAX_PIXELS = std::int64_t{1} << 26;
// Header lines are short; the cap only stops a garbage file being read byte by byte to its end.
constexpr std::int64_t MAX_LINE = 65536;

// unique_ptr calls this only for a non-null pointer, so a failed open needs no check here.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Plain fseek takes a long, which is 32 bits on Windows and would not reach past 2 GB.
bool seek_to(std::FILE *f, std::int64_t offset, int whence = SEEK_SET) {
#ifdef _WIN32
    return _fseeki64(f, offset, whence) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), whence) == 0;
#endif
}

std::int64_t tell(std::FILE *f) {
#ifdef _WIN32
    return _ftelli64(f);
#else
    return ftello(f);
#endif
}

// Keeps a message on one line whatever bytes the file or the path holds.
std::string printable(std::string_view s, std::size_t max = std::string_view::npos) {
    std::string out;
    // As unsigned char, bytes from 0x80 up pass through, so UTF-8 names stay readable; as signed
    // values they would all count as below 0x20.
    for (unsigned char c : s.substr(0, max)) out += c < 0x20 || c == 0x7f ? '?' : char(c);
    if (s.size() > max) out += "...";
    return out;
}

// Only the name is cleaned here. Text from the file that goes into problem must pass through
// printable first.
[[noreturn]] void fail(const std::string &name, const std::string &problem) {
    throw ClipError(printable(name) + ": " + problem);
}

std::string system_error() { return std::strerror(errno); }

// The defaults, 8-bit 4:2:0, are what a header without a C tag gets.
struct Format {
    int shift_x = 1, shift_y = 1;  // log2 of the chroma subsampling
    bool chroma = true;
    int bits = 8;
};

std::optional<Format> parse_colour_space(std::string_view tag) {
    struct Layout {
        std::string_view name;
        int shift_x, shift_y;
        bool chroma;
    };
    static constexpr Layout layouts[] = {
        {"420", 1, 1, true}, {"422", 1, 0, true}, {"444", 0, 0, true}, {"mono", 0, 0, false}};
    for (const Layout &l : layouts) {
        // No layout name begins another, so the first match decides and a bad suffix is refused
        // outright.
        if (!tag.starts_with(l.name)) continue;
        Format f{l.shift_x, l.shift_y, l.chroma, 8};
        std::string_view rest = tag.substr(l.name.size());
        if (rest.empty()) return f;
        if (l.name == "420" && (rest == "jpeg" || rest == "paldv" || rest == "mpeg2")) return f;
        // ffmpeg's high-bit-depth names: "420p10" for planar YUV, "mono16" for grey.
        if (l.chroma) {
            if (!rest.starts_with('p')) return std::nullopt;
            rest.remove_prefix(1);
        }
        // The number must use up the rest of the tag: "420p10" leaves "10" and gives 10 bits,
        // while "420p10x" is refused. So is "420p8", since 8 bits are written without a suffix.
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), f.bits);
        if (ec != std::errc() || end != rest.data() + rest.size() || f.bits < 9 || f.bits > 16)
            return std::nullopt;
        return f;
    }
    return std::nullopt;
}

// The value of a "W" or "H" tag, range-checked before anything is sized from it.
int parse_side(const std::string &name, std::string_view tag, const char *what) {
    std::string_view digits = tag.substr(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // A number too big for 64 bits has its digits consumed and passes this test, to be reported as
    // out of range below. A bare "W" or trailing letters are malformed.
    if (ec == std::errc::invalid_argument || end != digits.data() + digits.size())
        fail(name, std::string("malformed ") + what + " '" + printable(tag, 32) + "'");
    if (ec != std::errc() || v < 1 || v > MAX_SIDE)
        fail(name, std::string(what) + " '" + printable(tag, 32) + "' out of range 1.." +
                       std::to_string(MAX_SIDE));
    return static_cast<int>(v);
}

// PIXEL_YC value of every possible sample, so that conversion is a lookup.
std::vector<short> conversion_table(int bits, int offset8, int range8) {
    // The 8-bit offset and range scale with the depth: at 10 bits s is 4, so luma 64 maps to 0 and
    // 940 to 4096. For chroma at 8 bits, 128 maps to 0 and 240 to 2048.
    const std::int64_t s = std::int64_t{1} << (bits - 8);
    const std::int64_t offset = offset8 * s, den = range8 * s;
    // Above 8 bits the table covers all 65536 two-byte values, not just those the depth allows, so
    // a sample with stray high bits still indexes inside it.
    std::vector<short> table(std::size_t{1} << (bits == 8 ? 8 : 16));
    for (std::size_t v = 0; v < table.size(); ++v) {
        // For 8-bit luma 17 this is 4096, over a den of 219: (8192 + 219) / 438 gives 19, the
        // rounding of 18.7. Luma 15 gives -19 by the same path.
        const std::int64_t num = (static_cast<std::int64_t>(v) - offset) * 4096;
        // |num| / den rounded, halves away from zero; the sign goes back on after.
        const std::int64_t mag = (2 * (num < 0 ? -num : num) + den) / (2 * den);
        // The clamp matters for values beyond the depth: 65535 in a 10-bit table comes to over
        // 300,000, which a short cannot hold.
        table[v] =
            static_cast<short>(std::clamp<std::int64_t>(num < 0 ? -mag : mag, SHRT_MIN, SHRT_MAX));
    }
    return table;
}

// Frames are read on demand through one file position and one raw frame buffer, so calls to
// read_frame on the same clip must not overlap. The offsets and plane sizes come from
// open_y4m_file, which has checked them against the file's size.
class Y4mClip final : public Clip {
public:
    // The base class is initialised first, so offsets is counted before it is moved from. The
    // count fits an int because the scan stops at INT_MAX frames.
    Y4mClip(std::string name, File file, int width, int height, Format format,
            std::vector<std::int64_t> offsets, std::size_t luma_bytes, std::size_t chroma_bytes)
        : Clip(std::move(name), width, height, static_cast<int>(offsets.size())),
          file_(std::move(file)),
          format_(format),
          offsets_(std::move(offsets)),
          luma_bytes_(luma_bytes),
          chroma_bytes_(chroma_bytes),
          buffer_(luma_bytes + 2 * chroma_bytes),
          luma_table_(conversion_table(format.bits, 16, 219)),
          chroma_table_(conversion_table(format.bits, 128, 224)) {}

    // pitch is in PIXEL_YC elements, not bytes. The whole frame is read before any conversion, so
    // a failed read leaves dst untouched.
    void read_frame(int n, PIXEL_YC *dst, int pitch) override {
        if (n < 0 || n >= frame_count())
            fail(name(), "frame " + std::to_string(n) + " out of range 0.." +
                             std::to_string(frame_count() - 1));
        // The file can shrink after the scan at open, so a short read is still possible here and
        // is reported apart from a read error.
        if (!seek_to(file_.get(), offsets_[n]) ||
            std::fread(buffer_.data(), 1, buffer_.size(), file_.get()) != buffer_.size())
            fail(name(), "frame " + std::to_string(n) + " cannot be read (" +
                             (std::ferror(file_.get()) ? system_error() : "file shortened") + ")");
        // Chosen once per frame, which keeps the test for sample size out of the pixel loop.
        if (format_.bits == 8)
            convert<false>(dst, pitch);
        else
            convert<true>(dst, pitch);
    }

private:
    // Wide samples are stored low byte first: 0x34, 0x12 reads as 0x1234. Putting them together
    // from bytes works on any alignment and byte order.
    template <bool Wide>
    static unsigned sample(const unsigned char *row, int i) {
        if constexpr (Wide)
            return row[2 * i] | unsigned{row[2 * i + 1]} << 8;
        else
            return row[i];
    }

    // Turns the planes in buffer_ into interleaved pixels; rows of the planes are packed without
    // padding.
    template <bool Wide>
    void convert(PIXEL_YC *dst, int pitch) const {
        constexpr std::size_t bytes = Wide ? 2 : 1;
        // Rounded up, as an odd last column has a chroma sample of its own: width 5 at half
        // resolution has 3. It must agree with the chroma_bytes worked out at open, or rows would
        // drift.
        const int chroma_width = (width() + (1 << format_.shift_x) - 1) >> format_.shift_x;
        const unsigned char *luma = buffer_.data();
        // The Cb plane follows luma and Cr follows Cb. For mono both sizes are zero and neither
        // pointer is read through.
        const unsigned char *cb = luma + luma_bytes_, *cr = cb + chroma_bytes_;
        for (int y = 0; y < height(); ++y) {
            const unsigned char *luma_row = luma + std::size_t(y) * width() * bytes;
            // Rows 0 and 1 share chroma row 0 when shift_y is 1.
            const std::size_t chroma_at = std::size_t(y >> format_.shift_y) * chroma_width * bytes;
            PIXEL_YC *out = dst + std::ptrdiff_t(y) * pitch;
            for (int x = 0; x < width(); ++x) {
                out[x].y = luma_table_[sample<Wide>(luma_row, x)];
                if (format_.chroma) {
                    // Chroma is repeated rather than interpolated: at shift_x 1, pixels 0 and 1
                    // both take sample 0.
                    const int cx = x >> format_.shift_x;
                    out[x].cb = chroma_table_[sample<Wide>(cb + chroma_at, cx)];
                    out[x].cr = chroma_table_[sample<Wide>(cr + chroma_at, cx)];
                } else {
                    // Zero is neutral chroma, the value the table gives for the middle sample.
                    out[x].cb = out[x].cr = 0;
                }
            }
        }
    }

    // Owned by the clip; when the input was spooled, closing it also removes the temporary file.
    File file_;
    Format format_;
    // Where each frame's samples begin, just past its FRAME line.
    std::vector<std::int64_t> offsets_;
    std::size_t luma_bytes_, chroma_bytes_;
    std::vector<unsigned char> buffer_;
    std::vector<short> luma_table_, chroma_table_;
};

// Reads the file's lines and frame headers, keeping count of the position.
class Scanner {
public:
    // Keeps a reference to name and does not own f, so both must outlive the scanner. Counting
    // starts at 0 wherever the file stands, hence the need to seek before the first read.
    Scanner(const std::string &name, std::FILE *f) : name_(name), f_(f) {}

    std::int64_t position() const { return pos_; }

    void seek(std::int64_t pos) {
        if (!seek_to(f_, pos)) fail(name_, "cannot seek: " + system_error());
        pos_ = pos;
    }

    // The next byte, or EOF at the end; a read error is thrown.
    int get() {
        const int c = std::getc(f_);
        // getc returns EOF for both a read error and the end of the file, and ferror tells them
        // apart.
        if (c == EOF && std::ferror(f_)) fail(name_, "cannot read: " + system_error());
        if (c != EOF) ++pos_;
        return c;
    }

    // Whether the next bytes are s; reads no further than the first mismatch.
    bool expect(std::string_view s) {
        // The mismatching byte is consumed too and nothing is put back, so the scan cannot go on
        // from there; both callers fail instead.
        for (char c : s)
            if (get() != static_cast<unsigned char>(c)) return false;
        return true;
    }

    // The rest of the line without its '\n'; nullopt when the file ends first.
    std::optional<std::string> line(const std::string &what) {
        std::string s;
        // The newline is consumed and counted, leaving position() at the first byte after the
        // line.
        for (int c; (c = get()) != '\n';) {
            if (c == EOF) return std::nullopt;
            // Checked before adding a byte, so a line of exactly 65536 bytes still passes if its
            // newline comes next.
            if (static_cast<std::int64_t>(s.size()) >= MAX_LINE)
                fail(name_, what + " longer than " + std::to_string(MAX_LINE) + " bytes");
            s += char(c);
        }
        return s;
    }

private:
    const std::string &name_;
    std::FILE *f_;
    std::int64_t pos_ = 0;
};

// Takes over the file, checks its whole structure and hands it to the clip. If a check throws,
// file closes on the way out.
std::unique_ptr<Clip> open_y4m_file(const std::string &name, File file) {
    std::FILE *f = file.get();
    if (!seek_to(f, 0, SEEK_END)) fail(name, "cannot seek: " + system_error());
    const std::int64_t size = tell(f);
    if (size < 0) fail(name, "cannot find the file size: " + system_error());
    if (size == 0) fail(name, "empty file");

    Scanner in(name, f);
    // Finding the size left the file at its end.
    in.seek(0);
    constexpr std::string_view magic = "YUV4MPEG2";
    if (!in.expect(magic)) fail(name, "not a YUV4MPEG2 file");
    // The byte after the magic must end the word, so "YUV4MPEG20" is refused. A newline there
    // means an empty header, which then fails for want of a width.
    const int after_magic = in.get();
    if (after_magic != ' ' && after_magic != '\n') fail(name, "not a YUV4MPEG2 file");
    const std::optional<std::string> header =
        after_magic == ' ' ? in.line("header line") : std::optional<std::string>("");
    if (!header) fail(name, "header line not terminated");

    int width = 0, height = 0;
    Format format;
    std::string_view params = *header;
    while (!params.empty()) {
        // find gives npos for the last tag and min turns that into the remaining length. For "W640
        // H480" cut is 4, and five characters are removed, the space included.
        const std::size_t cut = std::min(params.find(' '), params.size());
        const std::string_view tag = params.substr(0, cut);
        params.remove_prefix(std::min(cut + 1, params.size()));
        // Two spaces in a row give an empty tag, for which tag[0] must not be read.
        if (tag.empty()) continue;
        switch (tag[0]) {
        case 'W': width = parse_side(name, tag, "width"); break;
        case 'H': height = parse_side(name, tag, "height"); break;
        case 'C':
            if (auto parsed = parse_colour_space(tag.substr(1)))
                format = *parsed;
            else
                fail(name, "unsupported colour space '" + printable(tag, 32) + "'");
            break;
        default: break;  // interlacing, frame rate, aspect, comments: no bearing on the samples
        }
    }
    // Zero can only mean that the tag was absent, as parse_side refuses values below 1. If a tag
    // is repeated, the last one counts.
    if (width == 0) fail(name, "no width (W) in the header");
    if (height == 0) fail(name, "no height (H) in the header");
    if (std::int64_t{width} * height > MAX_PIXELS)
        fail(name, std::to_string(width) + "x" + std::to_string(height) + " is more than " +
                       std::to_string(MAX_PIXELS) + " pixels");

    // Sizes from the header are only compared with the file's size here; nothing
    // is allocated from them until every frame has been found complete.
    const std::int64_t bytes = format.bits == 8 ? 1 : 2;
    const std::int64_t luma_bytes = std::int64_t{width} * height * bytes;
    // Both sides round up: a 5 x 3 frame in 8-bit 4:2:0 has 15 luma bytes and 3 x 2 = 6 in each
    // chroma plane, 27 in all.
    const std::int64_t chroma_bytes =
        format.chroma ? std::int64_t((width + (1 << format.shift_x) - 1) >> format.shift_x) *
                            ((height + (1 << format.shift_y) - 1) >> format.shift_y) * bytes
                      : 0;
    const std::int64_t frame_bytes = luma_bytes + 2 * chroma_bytes;

    std::vector<std::int64_t> offsets;
    // Each pass consumes a FRAME line and the samples after it, so the loop ends exactly at size.
    // Leftover bytes after the last frame are taken as another frame and refused if they do not
    // form one.
    while (in.position() < size) {
        const std::string frame = "frame " + std::to_string(offsets.size());
        const std::int64_t start = in.position();
        const bool marker = in.expect("FRAME");
        // After a failed match no further byte is read, and EOF stands in for it.
        const int after = marker ? in.get() : EOF;
        if (!marker || (after != '\n' && after != ' '))
            fail(name, frame + ": no FRAME header at byte " + std::to_string(start));
        if (after == ' ' && !in.line("frame header"))
            fail(name, frame + ": frame header not terminated");
        const std::int64_t data = in.position();
        // A frame that ends exactly at the end of the file passes, as the two sides are then
        // equal.
        if (size - data < frame_bytes)
            fail(name, frame + " is truncated: " + std::to_string(size - data) + " of " +
                           std::to_string(frame_bytes) + " bytes");
        // Only a file of countless tiny frames can get here; the 32-bit host may lack the memory.
        if (offsets.size() == static_cast<std::size_t>(INT_MAX)) fail(name, "too many frames");
        try {
            offsets.push_back(data);
        } catch (const std::bad_alloc &) {
            fail(name, "too many frames to index");
        }
        // The samples are skipped, so the scan reads little more than the frame headers.
        in.seek(data + frame_bytes);
    }
    // A file that stops right after its header gets here without entering the loop.
    if (offsets.empty()) fail(name, "no frames");
    return std::make_unique<Y4mClip>(name, std::move(file), width, height, format,
                                     std::move(offsets), static_cast<std::size_t>(luma_bytes),
                                     static_cast<std::size_t>(chroma_bytes));
}

// A read-write temporary file that the system deletes when it is closed.
File temporary_file(const std::string &name) {
#ifdef _WIN32
    // msvcrt's tmpfile() creates its file in the drive's root, often not writable.
    char dir[MAX_PATH + 1], path[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof dir, dir);
    // When dir is too small, GetTempPathA returns the size it needs, so n above sizeof dir is also
    // a failure. With 0 as its number, GetTempFileNameA picks an unused name and creates the file.
    if (n == 0 || n > sizeof dir || !GetTempFileNameA(dir, "vlt", 0, path))
        fail(name, "cannot create a temporary file to hold the input");
    // The file exists already, so no create flag is given. _O_TEMPORARY has it deleted when its
    // last descriptor closes.
    const int fd = _open(path, _O_RDWR | _O_BINARY | _O_TEMPORARY);
    if (fd < 0) {
        // That deletion applies only to an opened file, so here the file is removed by hand.
        DeleteFileA(path);
        fail(name, "cannot open a temporary file to hold the input: " + system_error());
    }
    File f(_fdopen(fd, "r+b"));
    if (!f) {
        // No File owns the descriptor until _fdopen succeeds. Closing it also deletes the file.
        _close(fd);
        fail(name, "cannot open a temporary file to hold the input");
    }
    return f;
#else
    File f(std::tmpfile());
    if (!f) fail(name, "cannot create a temporary file to hold the input: " + system_error());
    return f;
#endif
}

}  // namespace

// Copies the input from its current position to its end, because the scan and later frame reads
// need to seek. The caller keeps ownership of in, which is no longer needed once this returns.
std::unique_ptr<Clip> open_y4m_stream(std::FILE *in, const std::string &name) {
    File spool = temporary_file(name);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got > 0 && std::fwrite(buffer.data(), 1, got, spool.get()) != got)
            fail(name, "cannot write the temporary copy of the input: " + system_error());
        // A short read means either the end or an error; the ferror test after the loop decides
        // which.
        if (got < buffer.size()) break;
    }
    if (std::ferror(in)) fail(name, "cannot read: " + system_error());
    // fwrite may have left data in its buffer, so a full disk might show only here.
    if (std::fflush(spool.get()) != 0)
        fail(name, "cannot write the temporary copy of the input: " + system_error());
    return open_y4m_file(name, std::move(spool));
}

std::unique_ptr<Clip> open_y4m(const std::string &path) {
    if (path == "-") {
#ifdef _WIN32
        // In text mode Windows would turn CR LF pairs into LF and take a 0x1A byte as the end,
        // corrupting samples.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return open_y4m_stream(stdin, "<stdin>");
    }
#ifdef _WIN32
    File file(_wfopen(utf8_to_wide(path).c_str(), L"rb"));  // a UTF-8 path, any name
#else
    File file(std::fopen(path.c_str(), "rb"));
#endif
    if (!file) fail(path, "cannot open: " + system_error());
    // A pipe or other unseekable file (e.g. /dev/stdin) is spooled like standard input.
    if (!seek_to(file.get(), 0, SEEK_END) || tell(file.get()) < 0 || !seek_to(file.get(), 0)) {
        // The probes may have left the error flag set, which open_y4m_stream would take for a
        // failed read.
        std::clearerr(file.get());
        return open_y4m_stream(file.get(), path);
    }
    return open_y4m_file(path, std::move(file));
}
