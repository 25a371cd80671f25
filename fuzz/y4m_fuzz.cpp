// Fuzz target for the clip reader. Any bytes, read as a YUV4MPEG2 stream, must
// either open as a clip whose every frame reads back, or be refused with a
// ClipError of one printable line that names the clip. Read once more in one
// pass, frame after frame, they must give the same frames and warning, or the
// same refusal; and so must the same bytes as a file, which the reader scans
// and reads in place. Nothing the reader allocates may be larger than the
// input can justify.
//
// Built twice: with libFuzzer (fuzz/CMakeLists.txt), and into the native tests,
// which replay the corpus and the regression cases through this entry point.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/clips/clip.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELTHANE_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTHANE_FUZZ_ASAN 1
#endif
#endif

#include "tests/common/allocation_watch.h"

namespace {

const char CLIP_NAME[] = "fuzz-input";

[[noreturn]] void fault(const std::string &what) {
    std::fprintf(stderr, "y4m_fuzz: %s\n", what.c_str());
    std::abort();
}

// A refusal must say which clip, on one line the user can read.
void check_refusal(const ClipError &e) {
    const std::string message = e.what();
    const std::string prefix = std::string(CLIP_NAME) + ": ";
    if (message.size() <= prefix.size() || message.compare(0, prefix.size(), prefix) != 0)
        fault("the message does not start with the clip's name: \"" + message + "\"");
    for (unsigned char c : message)
        if (c < 0x20 || c == 0x7f)
            fault("the message is not one printable line: \"" + message + "\"");
}

// The largest single allocation made while watching. Whatever the reader needs
// regardless of the input (conversion tables, the spool's copy buffer, a row of
// samples) fits in 1 MiB; beyond that it holds one frame's bytes, fewer than
// the input's (a stream's frame buffer grows with the bytes that arrive), and
// 8 bytes of index for each frame of at least 7. A header that sized a buffer before
// the file's data was found would pass the limit at once: the reader allows
// frames of 2^26 pixels.
std::size_t allocation_limit(std::size_t input_size) {
    return (std::size_t{1} << 20) + 4 * input_size;
}

void check_allocations(const AllocationWatch &watch, std::size_t input_size,
                       const std::string &during) {
#if VELTHANE_FUZZ_ASAN
    if (!AllocationWatch::available()) fault("cannot install the allocation hooks");
#endif
    if (watch.largest() > allocation_limit(input_size))
        fault("an allocation of " + std::to_string(watch.largest()) + " bytes " + during +
              " a clip of " + std::to_string(input_size) + " bytes");
}

// An accepted clip: every frame reads, writes only its width x height pixels,
// and frame 0 reads the same after all the others. Frame numbers out of range
// are refused.
void read_every_frame(Clip &clip, std::size_t input_size) {
    const int w = clip.width(), h = clip.height(), n = clip.frame_count();
    if (w < 1 || h < 1 || n < 1)
        fault("accepted a clip of " + std::to_string(w) + "x" + std::to_string(h) + " with " +
              std::to_string(n) + " frames");
    // One pixel of padding after each row, holding a value the reader never
    // writes; the last row ends where the block ends, so a write past it is reported.
    const int pitch = w + 1;
    const std::size_t pixels = std::size_t(h - 1) * pitch + w;
    const PIXEL_YC mark = {-32768, -32768, -32768};
    std::unique_ptr<PIXEL_YC[]> frame(new PIXEL_YC[pixels]), first(new PIXEL_YC[pixels]);
    for (std::size_t row = 0; row + 1 < std::size_t(h); ++row) frame[row * pitch + w] = mark;

    const auto read = [&](int i) {
        try {
            clip.read_frame(i, frame.get(), pitch);
        } catch (const ClipError &e) {
            fault("frame " + std::to_string(i) + " of an accepted clip does not read: " + e.what());
        }
        for (std::size_t row = 0; row + 1 < std::size_t(h); ++row) {
            const PIXEL_YC &p = frame[row * pitch + w];
            if (p.y != mark.y || p.cb != mark.cb || p.cr != mark.cr)
                fault("frame " + std::to_string(i) + " wrote the padding after row " +
                      std::to_string(row));
        }
    };
    AllocationWatch watch;
    for (int i = 0; i < n; ++i) {
        read(i);
        if (i == 0) std::memcpy(first.get(), frame.get(), pixels * sizeof(PIXEL_YC));
    }
    read(0);
    if (std::memcmp(first.get(), frame.get(), pixels * sizeof(PIXEL_YC)) != 0)
        fault("frame 0 reads differently after the other frames");
    for (int i : {-1, n}) {
        try {
            clip.read_frame(i, frame.get(), pitch);
            fault("frame " + std::to_string(i) + " of " + std::to_string(n) + " was read");
        } catch (const ClipError &e) {
            check_refusal(e);
        }
    }
    check_allocations(watch, input_size, "while reading the frames of");
}

std::FILE *open_input(const std::uint8_t *data, std::size_t size) {
    // An empty buffer cannot back a memory stream everywhere; an empty file is the same input.
    std::FILE *in = size ? fmemopen(const_cast<std::uint8_t *>(data), size, "rb") : std::tmpfile();
    if (!in) fault(std::string("cannot open the input as a stream: ") + std::strerror(errno));
    return in;
}

bool same_pixels(const PIXEL_YC *a, const PIXEL_YC *b, std::size_t n) {
    return std::memcmp(a, b, n * sizeof(PIXEL_YC)) == 0;
}

// The input read once, frame after frame, against the clip (null: the refusal)
// that the copy to a temporary file gave.
void read_once(const std::uint8_t *data, std::size_t size, Clip *spooled,
               const std::string &refusal) {
    std::FILE *in = open_input(data, size);
    std::unique_ptr<Clip> clip;
    std::string refused;
    AllocationWatch watch;
    try {
        clip = open_y4m_stream(in, CLIP_NAME, {.one_pass = true});
    } catch (const ClipError &e) {
        check_refusal(e);
        refused = e.what();
    }
    if (clip) {
        if (!clip->one_pass() || clip->frame_count() != 0 || clip->complete())
            fault("a stream read once did not start at frame 0 of an unknown count");
        const int w = clip->width(), h = clip->height();
        const std::size_t pixels = std::size_t(w) * h;
        std::unique_ptr<PIXEL_YC[]> frame(new PIXEL_YC[pixels]), expected(new PIXEL_YC[pixels]);
        try {
            for (int n = 0; clip->read_numbered(n, frame.get(), w); ++n) {
                if (clip->frame_count() != n + 1) fault("read_numbered did not count its frame");
                // A stream refused when spooled may give frames before the bytes that refuse it.
                if (!spooled) continue;
                if (n >= spooled->frame_count())
                    fault("frame " + std::to_string(n) + " read once is not in the spooled clip");
                spooled->read_frame(n, expected.get(), w);
                if (!same_pixels(frame.get(), expected.get(), pixels))
                    fault("frame " + std::to_string(n) + " reads differently once and spooled");
            }
        } catch (const ClipError &e) {
            check_refusal(e);
            refused = e.what();
        }
        if (refused.empty()) {
            if (!clip->complete()) fault("a stream read to its end is not complete");
            if (!spooled || clip->frame_count() != spooled->frame_count())
                fault("a stream read once has " + std::to_string(clip->frame_count()) +
                      " frames, spooled " +
                      (spooled ? std::to_string(spooled->frame_count()) : "none"));
            if (clip->warning() != spooled->warning())
                fault("warnings differ: \"" + clip->warning() + "\" once, \"" + spooled->warning() +
                      "\" spooled");
        }
    }
    if (refused != refusal)
        fault("refusals differ: \"" + refused + "\" once, \"" + refusal + "\" spooled");
    check_allocations(watch, size, "while reading once");
    clip.reset();
    std::fclose(in);
}

// The message without the clip's name before it.
std::string problem(const std::string &message, const std::string &name) {
    return message.compare(0, name.size() + 2, name + ": ") == 0 ? message.substr(name.size() + 2)
                                                                 : message;
}

// The input as a file, opened by path, against the spooled clip (null: the refusal).
void read_as_file(const std::uint8_t *data, std::size_t size, Clip *spooled,
                  const std::string &refusal) {
    const char *tmpdir = std::getenv("TMPDIR");
    std::string path = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/y4m_fuzz.XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) fault("cannot create a file for the input: " + std::string(std::strerror(errno)));
    std::FILE *f = fdopen(fd, "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        fault("cannot write the input to " + path);
    std::unique_ptr<Clip> clip;
    std::string refused;
    {
        AllocationWatch watch;
        try {
            clip = open_y4m(path);
        } catch (const ClipError &e) {
            refused = problem(e.what(), path);
        }
        check_allocations(watch, size, "while opening the file of");
    }
    std::remove(path.c_str());
    // Nothing at all is "empty file" from a file, "empty input" from a stream.
    if (size == 0 ? refused.empty() || refusal.empty() : refused != problem(refusal, CLIP_NAME))
        fault("refusals differ: \"" + refused + "\" from the file, \"" + refusal + "\" spooled");
    if (!clip) return;
    if (clip->frame_count() != spooled->frame_count() ||
        problem(clip->warning(), path) != problem(spooled->warning(), CLIP_NAME))
        fault("the file gives " + std::to_string(clip->frame_count()) + " frames and \"" +
              clip->warning() + "\", spooled " + std::to_string(spooled->frame_count()) +
              " and \"" + spooled->warning() + "\"");
    const std::size_t pixels = std::size_t(clip->width()) * clip->height();
    std::unique_ptr<PIXEL_YC[]> frame(new PIXEL_YC[pixels]), expected(new PIXEL_YC[pixels]);
    AllocationWatch watch;
    for (int n = 0; n < clip->frame_count(); ++n) {
        clip->read_frame(n, frame.get(), clip->width());
        spooled->read_frame(n, expected.get(), clip->width());
        if (!same_pixels(frame.get(), expected.get(), pixels))
            fault("frame " + std::to_string(n) + " reads differently from the file and spooled");
    }
    check_allocations(watch, size, "while reading the file of");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::FILE *in = open_input(data, size);
    std::unique_ptr<Clip> clip;
    std::string refusal;
    {
        AllocationWatch watch;
        try {
            clip = open_y4m_stream(in, CLIP_NAME);
        } catch (const ClipError &e) {
            check_refusal(e);
            refusal = e.what();
        }
        check_allocations(watch, size, "while opening");
    }
    std::fclose(in);
    if (clip) {
        const std::string warning = clip->warning();
        if (warning.find('\n') != std::string::npos || warning.find('\r') != std::string::npos)
            fault("the warning is not one line: \"" + warning + "\"");
        read_every_frame(*clip, size);
    }
    read_once(data, size, clip.get(), refusal);
    read_as_file(data, size, clip.get(), refusal);
    return 0;
}
