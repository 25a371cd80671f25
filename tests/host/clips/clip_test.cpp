// The clip reader and the sample clip: YUV4MPEG2 files the tests write
// themselves, bad inputs of every kind, and the sample's pulldown structure.
#include "host/clips/clip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/host/clips/y4m_files.h"

namespace {

// Exercises the clip reader through real files: a test typically builds the bytes of a stream from
// a Layout and sample values, writes them into the fixture's directory, opens the path and
// compares the decoded PIXEL_YC values with numbers worked out independently. Bad inputs take the
// same route but must end in a ClipError whose text is checked as well. The SampleClip tests need
// no files; they compare whole frames of the built-in clip with single pictures rendered by
// render_sample_picture, field by field. The helpers for that treat even rows as the top field and
// odd rows as the bottom field.
class Y4m : public ::testing::Test {
protected:
    TempDir dir;
};

// ---------------------------------------------------------------- conversion

TEST_F(Y4m, KnownColoursGiveKnownSamples) {
    struct Case {
        // Expected values are literals here, not results of expect_y and expect_c, so a mistake in
        // a shared formula cannot hide.
        Layout layout;
        unsigned Y, Cb, Cr;
        short y, cb, cr;
    };
    // A layout is the colour tag, the horizontal and vertical chroma divisors and the bytes per
    // sample. Divisors of 0 mark a mono layout, whose expected cb and cr are 0. Anything deeper
    // than 8 bits takes two bytes, even the 9-bit form.
    const Layout none{"", 2, 2, 1}, c420{"C420", 2, 2, 1}, jpeg{"C420jpeg", 2, 2, 1},
        paldv{"C420paldv", 2, 2, 1}, mpeg2{"C420mpeg2", 2, 2, 1}, c422{"C422", 2, 1, 1},
        c444{"C444", 1, 1, 1}, mono{"Cmono", 0, 0, 1}, p9{"C420p9", 2, 2, 2},
        p10{"C420p10", 2, 2, 2}, p10_422{"C422p10", 2, 1, 2}, p10_444{"C444p10", 1, 1, 2},
        p12{"C420p12", 2, 2, 2}, p12_444{"C444p12", 1, 1, 2}, p16{"C420p16", 2, 2, 2},
        p16_444{"C444p16", 1, 1, 2}, mono16{"Cmono16", 0, 0, 2};
    // At 8 bits y is (Y - 16) * 4096 / 219 and chroma is (C - 128) * 4096 / 224; deeper samples
    // scale the offsets and divisors by 2^(bits - 8). So Y 940 at 10 bits gives (940 - 64) * 4096
    // / 876 = 4096. Values outside the nominal range are not clamped: Y 255 gives 4470. The 16-bit
    // chroma 65535 is an exact tie, 32767 / 14 = 2340.5, and must round to 2341.
    const Case cases[] = {
        {none, 235, 240, 16, 4096, 2048, -2048},
        {none, 16, 128, 128, 0, 0, 0},
        {c420, 235, 16, 240, 4096, -2048, 2048},
        {jpeg, 16, 128, 128, 0, 0, 0},
        {paldv, 0, 0, 255, -299, -2341, 2322},  // -299.25, -2340.57, 2322.29
        {mpeg2, 15, 127, 129, -19, -18, 18},    // -18.70, -18.29, 18.29: sign-correct rounding
        {c422, 255, 240, 16, 4470, 2048, -2048},
        {c444, 126, 200, 56, 2057, 1317, -1317},  // 2057.35, 1316.57, -1316.57
        {mono, 235, 0, 0, 4096, 0, 0},
        {p9, 470, 480, 32, 4096, 2048, -2048},
        {p10, 940, 960, 64, 4096, 2048, -2048},
        {p10, 64, 512, 512, 0, 0, 0},
        {p10, 1023, 1023, 0, 4484, 2336, -2341},
        {p10_422, 940, 64, 960, 4096, -2048, 2048},
        {p10_444, 502, 700, 300, 2048, 859, -969},  // 2048.00, 859.43, -969.14
        {p12, 4095, 0, 2048, 4488, -2341, 0},
        {p12_444, 3760, 3840, 256, 4096, 2048, -2048},
        {p16, 4096, 32768, 32768, 0, 0, 0},
        {p16_444, 60160, 61440, 4096, 4096, 2048, -2048},
        {p16_444, 65535, 65535, 0, 4489, 2341, -2341},
        {mono16, 60160, 0, 0, 4096, 0, 0},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout.tag + " Y=" + std::to_string(c.Y) + " Cb=" + std::to_string(c.Cb) +
                     " Cr=" + std::to_string(c.Cr));
        // Odd sizes: chroma planes round up. Two frames: the second's header is
        // only found where it is if the first frame's size was computed right.
        const int w = 5, h = 3;
        // A layout with an empty tag adds no colour parameter at all, which tests the default: the
        // header must then be read as 8-bit 4:2:0.
        const std::string params = "W5 H3" + (c.layout.tag.empty() ? "" : " " + c.layout.tag);
        // At 5x3 a 4:2:0 chroma plane is 3x2, so an 8-bit frame is 15 + 6 + 6 = 27 bytes. Rounding
        // down would give 2x1 planes and 19 bytes, and the second FRAME marker would be looked for
        // too early.
        const std::string path = dir.write("colour" + std::to_string(i++) + ".y4m",
                                           y4m(params, {solid(c.layout, w, h, c.Y, c.Cb, c.Cr),
                                                        solid(c.layout, w, h, c.Y, c.Cb, c.Cr)}));
        auto clip = open_y4m(path);
        ASSERT_EQ(clip->width(), w);
        ASSERT_EQ(clip->height(), h);
        ASSERT_EQ(clip->frame_count(), 2);
        for (int n = 0; n < 2; ++n)
            for (const PIXEL_YC &p : read(*clip, n)) EXPECT_PIXEL(p, c.y, c.cb, c.cr);
    }
}

TEST_F(Y4m, EveryEightBitValueMatchesTheFormula) {
    const Layout l{"C444", 1, 1, 1};
    // One 256x1 frame holds the whole 8-bit range: Y and Cb rise with x while Cr falls as 255 - x.
    // Running the two chroma planes in opposite directions also exposes a swap of Cb and Cr.
    const std::string path = dir.write(
        "ramp.y4m",
        y4m("W256 H1 C444",
            {planes(
                l, 256, 1, [](int x, int) { return unsigned(x); },
                [](int plane, int x, int) { return unsigned(plane == 0 ? x : 255 - x); })}));
    auto clip = open_y4m(path);
    const auto frame = read(*clip, 0);
    for (int v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        // The column number is the sample value, so a failure's trace names the value that was
        // converted wrongly.
        EXPECT_PIXEL(frame[v], expect_y(v, 8), expect_c(v, 8), expect_c(255 - v, 8));
    }
}

// The values are chosen so that swapped bytes land far away. Y 0x1234 converts to about 41 but
// 0x3412 would give about 675. Cb 0x8001 and Cr 0x7fff lie one step either side of the 16-bit
// zero, 0x8000, and both come to 0, whereas swapped they would give about -2313 and 2331.
TEST_F(Y4m, SixteenBitSamplesAreLittleEndian) {
    const Layout l{"C444p16", 1, 1, 2};
    const std::string path =
        dir.write("endian.y4m", y4m("W1 H1 C444p16", {solid(l, 1, 1, 0x1234, 0x8001, 0x7fff)}));
    auto clip = open_y4m(path);
    EXPECT_PIXEL(read(*clip, 0)[0], expect_y(0x1234, 16), expect_c(0x8001, 16),
                 expect_c(0x7fff, 16));
}

// ---------------------------------------------------------------- layout

// Luma and both chroma planes carry values unique to their position, so any
// mix-up of rows, columns or planes shows.
void check_replication(const TempDir &dir, const Layout &l, int w, int h) {
    SCOPED_TRACE(l.tag + " " + std::to_string(w) + "x" + std::to_string(h));
    // Luma steps by 1 along a row and by 10 down a column, so values stay distinct only while the
    // width is at most 10. The sizes used here reach 6x4, where the largest value is 16 + 5 + 30 =
    // 51.
    auto luma = [&](int x, int y) { return unsigned(16 + x + 10 * y); };
    // Cb counts up from 20 and Cr counts down from 230, so the planes cannot be confused. The row
    // step of 7 keeps positions apart for chroma rows of up to 7 samples.
    auto chroma = [&](int plane, int cx, int cy) {
        return unsigned(plane == 0 ? 20 + cx + 7 * cy : 230 - cx - 7 * cy);
    };
    std::string params = "W" + std::to_string(w) + " H" + std::to_string(h) + " " + l.tag;
    // The tag is the file name, so calls sharing one directory need different tags or they
    // overwrite each other's file.
    const std::string path =
        dir.write(l.tag + ".y4m", y4m(params, {planes(l, w, h, luma, chroma)}));
    auto clip = open_y4m(path);
    const auto frame = read(*clip, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            SCOPED_TRACE("x=" + std::to_string(x) + " y=" + std::to_string(y));
            // 4:2:0 chroma row k colours the rows of field k mod 2: at these heights (4 and
            // less) rows 0 and 2 take chroma row 0 and rows 1 and 3 row 1, each alone.
            const int cx = x / l.div_x, cy = l.div_y == 2 ? y % 2 : y;
            // The expected chroma comes from the generator that filled the file, indexed by the
            // chroma position this pixel should use. In the 5x3 case pixel (4, 2) takes chroma (2,
            // 0), since 4 / 2 = 2 and 2 % 2 = 0.
            EXPECT_PIXEL(frame[y * w + x], expect_y(luma(x, y), 8), expect_c(chroma(0, cx, cy), 8),
                         expect_c(chroma(1, cx, cy), 8));
        }
}

// Covers chroma halved both ways, halved only across, and not halved. With div_y 1 each row has
// its own chroma row, so the field rule must apply to 4:2:0 alone.
TEST_F(Y4m, ChromaIsReplicatedOverItsPixels) {
    check_replication(dir, {"C420", 2, 2, 1}, 6, 4);
    check_replication(dir, {"C420jpeg", 2, 2, 1}, 5, 3);  // odd: the last column shares, row 2 takes row 0
    check_replication(dir, {"C422", 2, 1, 1}, 5, 2);
    check_replication(dir, {"C444", 1, 1, 1}, 3, 3);
}

TEST_F(Y4m, ChromaAtAKnownPositionLandsOnItsPixels) {
    // 420, 4x4: one chroma sample at (1, 0), in the top field's first chroma row,
    // covers pixels x 2..3 of that field's rows 0 and 2.
    const Layout l{"C420", 2, 2, 1};
    const std::string path = dir.write(
        "spot.y4m", y4m("W4 H4 C420", {planes(
                                          l, 4, 4, [](int, int) { return 16u; },
                                          [](int plane, int cx, int cy) {
                                              // 240 is the nominal chroma maximum and converts to
                                              // (240 - 128) * 4096 / 224 = 2048; 128 is neutral
                                              // and converts to 0. One coloured sample on a
                                              // neutral plane shows exactly which pixels it
                                              // reaches.
                                              return plane == 0 && cx == 1 && cy == 0 ? 240u : 128u;
                                          })}));
    auto clip = open_y4m(path);
    const auto frame = read(*clip, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE("x=" + std::to_string(x) + " y=" + std::to_string(y));
            // A reader that spread chroma over adjacent rows, as for progressive 4:2:0, would
            // colour rows 0 and 1 and fail here at row 1 and row 2.
            EXPECT_EQ(frame[y * 4 + x].cb, x >= 2 && y % 2 == 0 ? 2048 : 0);
            EXPECT_EQ(frame[y * 4 + x].cr, 0);
        }
}

TEST_F(Y4m, PitchPaddingIsLeftAlone) {
    const Layout l{"C420", 2, 2, 1};
    const std::string path = dir.write("pitch.y4m", y4m("W5 H3", {solid(l, 5, 3, 235, 240, 16)}));
    auto clip = open_y4m(path);
    // The pitch counts PIXEL_YC elements, not bytes. With a width of 5 and a pitch of 9, four
    // elements after each row belong to the caller and must survive.
    const int pitch = 9;
    // Both 7777 and -7777 lie outside what any conversion in these tests yields, so the sentinel
    // cannot be mistaken for a decoded pixel.
    const PIXEL_YC sentinel{7777, -7777, 1234};
    std::vector<PIXEL_YC> dst(pitch * 3, sentinel);
    clip->read_frame(0, dst.data(), pitch);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < pitch; ++x) {
            SCOPED_TRACE("x=" + std::to_string(x) + " y=" + std::to_string(y));
            if (x < 5)
                EXPECT_PIXEL(dst[y * pitch + x], 4096, 2048, -2048);
            else
                EXPECT_TRUE(same(dst[y * pitch + x], sentinel));
        }
}

TEST_F(Y4m, FramesReadInAnyOrder) {
    const Layout l{"C420", 2, 2, 1};
    std::vector<std::string> frames;
    // The Y values are 16, 66, 116 and 166, and the chroma moves by one code per frame, so a frame
    // read from the wrong place is recognisable by its colour.
    for (unsigned n = 0; n < 4; ++n)
        frames.push_back(solid(l, 4, 2, 16 + 50 * n, 100 + n, 200 - n));
    auto clip = open_y4m(dir.write("order.y4m", y4m("W4 H2", frames)));
    ASSERT_EQ(clip->frame_count(), 4);
    // The order jumps backwards and forwards and asks for frame 2 twice running. A reader that
    // relied on where the previous read had left the file would return the wrong frame or fail.
    for (unsigned n : {3u, 0u, 2u, 2u, 1u, 3u, 0u}) {
        SCOPED_TRACE(n);
        for (const PIXEL_YC &p : read(*clip, int(n)))
            EXPECT_PIXEL(p, expect_y(16 + 50 * n, 8), expect_c(100 + n, 8), expect_c(200 - n, 8));
    }
}

// Valid indices run from 0 to frame_count() - 1. With one frame, index 1 is the first past the
// end, and -1 checks the lower bound separately.
TEST_F(Y4m, FrameOutOfRangeIsAClipError) {
    const Layout l{"C420", 2, 2, 1};
    const std::string path = dir.write("range.y4m", y4m("W2 H2", {solid(l, 2, 2, 16, 128, 128)}));
    auto clip = open_y4m(path);
    PIXEL_YC dst[4];
    EXPECT_THROW(clip->read_frame(1, dst, 2), ClipError);
    EXPECT_THROW(clip->read_frame(-1, dst, 2), ClipError);
}

TEST_F(Y4m, OtherTagsAreAcceptedAndIgnored) {
    const Layout l{"C420", 2, 2, 1};
    const std::string frame = solid(l, 4, 2, 235, 240, 16);
    // Parameters may come in any order, with doubled or trailing spaces, and when W or H is
    // repeated the last one counts: the final header names 8x8 first and must open as 4x2. Frame
    // rate, interlacing, aspect and X parameters leave the decoded pixels unchanged.
    for (const char *params :
         {"W4 H2 F30000:1001 It A1:1 C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED",
          "F25:1 Ib W4 A0:0 H2", "W4 H2 Ip", "W4 H2 Im", "W4  H2 ", "W8 H8 W4 H2"}) {
        SCOPED_TRACE(params);
        auto clip = open_y4m(dir.write("tags.y4m", y4m(params, {frame, frame}, " Ib XFOO=bar")));
        EXPECT_EQ(clip->width(), 4);
        EXPECT_EQ(clip->height(), 2);
        EXPECT_EQ(clip->frame_count(), 2);
        // Pixel 7 is the last of the 4x2 picture, and reading it from frame 1 also proves that the
        // first frame's end was located correctly.
        EXPECT_PIXEL(read(*clip, 1)[7], 4096, 2048, -2048);
    }
}

TEST_F(Y4m, ClipIsNamedAfterItsPath) {
    const Layout l{"C420", 2, 2, 1};
    const std::string path = dir.write("name.y4m", y4m("W2 H2", {solid(l, 2, 2, 16, 128, 128)}));
    EXPECT_EQ(open_y4m(path)->name(), path);
    EXPECT_EQ(open_clip(path)->name(), path);
    EXPECT_EQ(open_clip("")->name(), "sample");
}

// ---------------------------------------------------------------- streams

TEST_F(Y4m, StreamIsSpooledAndReadOnDemand) {
    const Layout l{"C422", 2, 1, 1};
    std::vector<std::string> frames;
    for (unsigned n = 0; n < 3; ++n) frames.push_back(solid(l, 6, 4, 16 + n, 128, 128));
    const std::string path = dir.write("stream.y4m", y4m("W6 H4 C422", frames));
    // A pipe cannot seek: only the spool makes random access possible.
    std::FILE *pipe = popen(("cat '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    auto clip = open_y4m_stream(pipe, "<stdin>");
    // The pipe is closed before any frame is read, so open_y4m_stream must have taken in
    // everything the clip needs by the time it returns. The clip may not touch the stream
    // afterwards.
    pclose(pipe);
    EXPECT_EQ(clip->name(), "<stdin>");
    ASSERT_EQ(clip->frame_count(), 3);
    for (int n : {2, 0, 1}) EXPECT_EQ(read(*clip, n)[0].y, expect_y(16 + n, 8));
}

TEST_F(Y4m, BadStreamNamesTheStream) {
    std::FILE *pipe = popen("printf 'YUV4MPEG2 W2\\n'", "r");
    ASSERT_NE(pipe, nullptr);
    try {
        // The header ends properly but has no H parameter. A stream has no path, so the name
        // passed in must take its place at the start of the message.
        open_y4m_stream(pipe, "<stdin>");
        ADD_FAILURE() << "no ClipError";
    } catch (const ClipError &e) {
        EXPECT_EQ(std::string(e.what()), "<stdin>: no height (H) in the header");
    }
    pclose(pipe);
}

TEST_F(Y4m, UnseekablePathIsSpooled) {
    const Layout l{"C420", 2, 2, 1};
    const std::string bytes = y4m("W2 H2", {solid(l, 2, 2, 235, 128, 128)});
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO blocks until the other end is opened too, so the write has to happen on a
    // second thread; on one thread the test would hang.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
    auto clip = open_y4m(fifo);
    // Joining first means the writer has delivered its bytes and closed its end. The pixel read
    // below must then come from what open_y4m stored.
    writer.join();
    EXPECT_EQ(clip->name(), fifo);
    EXPECT_EQ(read(*clip, 0)[3].y, 4096);
}

// ---------------------------------------------------------------- bad input

struct BadInput {
    const char *label;
    // A std::string so that contents may hold NUL bytes. The RIFF entry passes its length of 16
    // explicitly, since its first NUL would otherwise end it early.
    std::string bytes;
    std::string problem;  // expected in what()
};

std::vector<BadInput> bad_inputs() {
    const Layout l{"C420", 2, 2, 1};
    const std::string f22 = solid(l, 2, 2, 16, 128, 128);  // 6 bytes
    // Byte positions in the messages count from the start of the file. The line YUV4MPEG2 W2 H2
    // with its newline is 16 bytes, so the first marker is due at 16 and the second at 16 + 6 + 6
    // = 28. The 8000x8000 entry has 64000000 pixels, just under the limit of 67108864, so it
    // passes the size check and fails on its length: three 16-bit planes make 384000000 bytes.
    // Order matters too, because an entry should contain only the fault its message names.
    return {
        {"empty", "", "empty file"},
        {"riff", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "not a YUV4MPEG2 file"},
        {"short signature", "YUV4MP", "not a YUV4MPEG2 file"},
        {"signature run on", "YUV4MPEG2X W2 H2\nFRAME\n" + f22, "not a YUV4MPEG2 file"},
        {"header not terminated", "YUV4MPEG2 W2 H2 C420", "header line not terminated"},
        {"header too long", "YUV4MPEG2 X" + std::string(70000, 'x') + "\n", "longer than"},
        {"no width", y4m("H2", {f22}), "no width (W)"},
        {"no height", y4m("W2", {f22}), "no height (H)"},
        {"zero width", y4m("W0 H2", {f22}), "width 'W0' out of range"},
        {"negative height", y4m("W2 H-2", {f22}), "height 'H-2' out of range"},
        {"width not a number", y4m("Wabc H2", {f22}), "malformed width 'Wabc'"},
        {"width with junk", y4m("W2x H2", {f22}), "malformed width 'W2x'"},
        {"empty width", y4m("W H2", {f22}), "malformed width 'W'"},
        {"absurd size", y4m("W99999999 H99999999", {f22}), "width 'W99999999' out of range"},
        {"overflowing width", y4m("W999999999999999999999999 H2", {f22}), "out of range"},
        {"too many pixels", y4m("W16384 H16384", {f22}), "more than 67108864 pixels"},
        {"big frame, tiny file", y4m("W8000 H8000 C444p16", {f22}),
         "frame 0 is truncated: 6 of 384000000 bytes"},
        {"C411", y4m("W2 H2 C411", {f22}), "unsupported colour space 'C411'"},
        {"garbage colour space", y4m("W2 H2 Cgarbage", {f22}), "unsupported colour space"},
        {"alpha", y4m("W2 H2 C444alpha", {f22}), "unsupported colour space"},
        {"8-bit p form", y4m("W2 H2 C420p8", {f22}), "unsupported colour space"},
        {"17 bits", y4m("W2 H2 C444p17", {f22}), "unsupported colour space"},
        {"empty colour space", y4m("W2 H2 C", {f22}), "unsupported colour space"},
        {"control bytes", y4m("W2 H2 C\x01\x1b[31m\r", {f22}), "unsupported colour space"},
        {"no frames", y4m("W2 H2", {}), "no frames"},
        {"first frame truncated", y4m("W2 H2", {f22.substr(0, 3)}),
         "frame 0 is truncated: 3 of 6 bytes"},
        {"first frame without planes", y4m("W2 H2", {""}), "frame 0 is truncated: 0 of 6 bytes"},
        {"cut in the first FRAME marker", "YUV4MPEG2 W2 H2\nFRA", "frame 0: no FRAME header"},
        {"bad FRAME marker", "YUV4MPEG2 W2 H2\nFRAMX\n" + f22,
         "frame 0: no FRAME header at byte 16"},
        {"FRAME run on", "YUV4MPEG2 W2 H2\nFRAMEX\n" + f22, "frame 0: no FRAME header"},
        {"missing FRAME header", y4m("W2 H2", {f22}) + f22, "frame 1: no FRAME header at byte 28"},
        {"frame too long", y4m("W2 H2", {f22 + "x", f22}), "frame 1: no FRAME header"},
        {"trailing newline", y4m("W2 H2", {f22}) + "\n", "frame 1: no FRAME header"},
        {"frame header not terminated", "YUV4MPEG2 W2 H2\nFRAME Ib", "frame header not terminated"},
    };
}

// Checks three promises of a ClipError: it starts with the path, it contains the given problem,
// and it is a single line. Searching for an empty string succeeds at once, so with an empty
// problem only the first and last are tested.
void expect_clip_error(const std::string &path, const std::string &problem) {
    try {
        auto clip = open_y4m(path);
        ADD_FAILURE() << "opened, " << clip->frame_count() << " frames";
    } catch (const ClipError &e) {
        const std::string what = e.what();
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
        EXPECT_NE(what.find(problem), std::string::npos) << what;
        // Some inputs carry a carriage return or escape bytes in the colour tag. The message
        // quotes parameters from the file, so they must not be able to break the line.
        EXPECT_EQ(what.find_first_of("\r\n"), std::string::npos) << what;
    }
}

TEST_F(Y4m, BadInputsGiveOneLineClipErrors) {
    int i = 0;
    for (const BadInput &bad : bad_inputs()) {
        SCOPED_TRACE(bad.label);
        expect_clip_error(dir.write("bad" + std::to_string(i++) + ".y4m", bad.bytes), bad.problem);
    }
}

TEST_F(Y4m, BadInputsAllocateLittle) {
    if (!AllocationWatch::available()) GTEST_SKIP() << "needs the address sanitizer's hooks";
    {
        // Proves that the watch notices a large allocation before it is relied on. If the hooks
        // did nothing, the limit below would hold for any reader. The block ends the trial before
        // the real measurements start.
        AllocationWatch watch;
        std::vector<char> big(std::size_t{2} << 20, 'x');
        ASSERT_GE(watch.largest(), big.size()) << "the watch sees nothing";
    }
    int i = 0;
    for (const BadInput &bad : bad_inputs()) {
        SCOPED_TRACE(bad.label);
        const std::string path = dir.write("alloc" + std::to_string(i++) + ".y4m", bad.bytes);
        // Started after the input has been written, so the measurement is of opening the file and
        // not of preparing it.
        AllocationWatch watch;
        EXPECT_THROW(open_y4m(path), ClipError);
        // The limit is 1 MiB, far below the 384000000 bytes one header claims for a frame. To stay
        // under it the reader has to compare the claimed size with the bytes present before it
        // allocates a frame buffer.
        EXPECT_LT(watch.largest(), std::size_t{1} << 20);
    }
}

TEST_F(Y4m, MissingFileIsAClipError) {
    expect_clip_error(dir / "no such file.y4m", "cannot open");
}

TEST_F(Y4m, DirectoryIsAClipError) { expect_clip_error(dir.path(), ""); }

TEST_F(Y4m, PathWithControlCharactersStaysOnOneLine) {
    // expect_clip_error cannot be used for this path: it requires the message to begin with the
    // exact path, newline included, while this test requires that the newline be gone.
    const std::string path = dir.write("two\nlines.y4m", "junk");
    try {
        open_y4m(path);
        ADD_FAILURE() << "opened";
    } catch (const ClipError &e) {
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        // Only the part after the newline is compared, which leaves open how the control character
        // itself is shown.
        EXPECT_NE(std::string(e.what()).find("lines.y4m: not a YUV4MPEG2 file"), std::string::npos);
    }
}

// Offsets past 4 GiB, in a sparse file: only the frame headers take disk space.
TEST_F(Y4m, FramesBeyondFourGigabytes) {
    const int w = 4096, h = 2048, frames = 520;  // 8 MiB a frame
    const std::string header = "YUV4MPEG2 W4096 H2048 Cmono\n";
    // The 6 is the length of FRAME and its newline. With 64-bit arithmetic the last frame starts
    // at 28 + 519 * 8388614 = 4353690694, past 2^32 = 4294967296; a 32-bit offset would wrap round
    // to an early part of the file.
    const std::int64_t frame_bytes = std::int64_t{w} * h + 6;
    const std::int64_t size = std::int64_t(header.size()) + frames * frame_bytes;
    const std::string path = dir / "large.y4m";
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(header.c_str(), f);
        for (int n = 0; n < frames; ++n) {
            ASSERT_EQ(fseeko(f, off_t(header.size() + n * frame_bytes), SEEK_SET), 0);
            // Only the last frame gets a sample, the byte 0xeb. The next seek skips over the rest
            // of a frame, leaving a hole that reads as zeros.
            std::fputs(n == frames - 1 ? "FRAME\n\xeb" : "FRAME\n", f);  // Y 235 at its first pixel
        }
        std::fclose(f);
        // The last frame has no marker after it to stretch the file, so truncate extends it to its
        // full length; otherwise that frame would be cut short.
        ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. More than 64 MiB on disk means the holes were really
    // allocated, and the test is skipped.
    if (st.st_blocks * 512 > (std::int64_t{64} << 20)) GTEST_SKIP() << "no sparse files here";
    auto clip = open_y4m(path);
    ASSERT_EQ(clip->frame_count(), frames);
    const auto last = read(*clip, frames - 1);
    EXPECT_PIXEL(last[0], 4096, 0, 0);
    // The hole reads as Y 0, which is (0 - 16) * 4096 / 219 = -299.25, so the second pixel and
    // frame 0 show -299. Only an offset that is exactly right finds the 4096 beside it.
    EXPECT_PIXEL(last[1], -299, 0, 0);
    EXPECT_PIXEL(read(*clip, 0)[0], -299, 0, 0);
}

// ---------------------------------------------------------------- sample clip

constexpr int SAMPLE_W = 320, SAMPLE_H = 240, SAMPLE_FRAMES = 60;

std::vector<PIXEL_YC> picture(int p) {
    std::vector<PIXEL_YC> out(SAMPLE_W * SAMPLE_H);
    // A picture is a full progressive image with both fields from one moment. Valid numbers are 0
    // to 47, since 60 frames hold 12 groups of four pictures.
    render_sample_picture(p, out.data(), SAMPLE_W);
    return out;
}

bool rows_equal(const std::vector<PIXEL_YC> &a, const std::vector<PIXEL_YC> &b, int parity) {
    // Parity 0 visits the even rows, the top field, and parity 1 the odd rows, the bottom field.
    // Equality is exact in all three components, so a whole-frame comparison needs a call for each
    // parity.
    for (int y = parity; y < SAMPLE_H; y += 2)
        for (int x = 0; x < SAMPLE_W; ++x)
            if (!same(a[y * SAMPLE_W + x], b[y * SAMPLE_W + x])) return false;
    return true;
}

// Mean |luma difference| over one field.
double field_difference(const std::vector<PIXEL_YC> &a, const std::vector<PIXEL_YC> &b,
                        int parity) {
    double sum = 0;
    for (int y = parity; y < SAMPLE_H; y += 2)
        for (int x = 0; x < SAMPLE_W; ++x)
            sum += std::abs(a[y * SAMPLE_W + x].y - b[y * SAMPLE_W + x].y);
    // Half the rows were visited, so the divisor is 320 * 240 / 2 = 38400 pixels.
    return sum / (SAMPLE_W * SAMPLE_H / 2);
}

// Mean |row - average of its neighbours| over the luma: large where the two
// fields of a frame come from different moments.
double stripes(const std::vector<PIXEL_YC> &f) {
    double sum = 0;
    // The first and last rows lack a neighbour on one side and are left out, hence the divisor's
    // SAMPLE_H - 2 rows.
    for (int y = 1; y + 1 < SAMPLE_H; ++y)
        for (int x = 0; x < SAMPLE_W; ++x) {
            const int i = y * SAMPLE_W + x;
            // The rows above and below belong to the other field. Rows of 1000, 3000 and 1000 add
            // 2000 for the middle one, while an even slope such as 1000, 2000, 3000 adds nothing.
            sum += std::abs(f[i].y - (f[i - SAMPLE_W].y + f[i + SAMPLE_W].y) / 2.0);
        }
    return sum / (SAMPLE_W * (SAMPLE_H - 2));
}

TEST(SampleClip, Geometry) {
    auto clip = make_sample_clip();
    EXPECT_EQ(clip->name(), "sample");
    EXPECT_EQ(clip->width(), SAMPLE_W);
    EXPECT_EQ(clip->height(), SAMPLE_H);
    EXPECT_EQ(clip->frame_count(), SAMPLE_FRAMES);
}

TEST(SampleClip, Deterministic) {
    auto a = make_sample_clip(), b = make_sample_clip();
    const auto first = read(*a, 37);
    // Frame 3 is read in between so that state left over from another frame would show when 37 is
    // read again.
    read(*a, 3);
    EXPECT_TRUE(rows_equal(read(*a, 37), first, 0) && rows_equal(read(*a, 37), first, 1));
    std::uint64_t hash = 1469598103934665603u;  // FNV-1a over every sample of every frame
    for (int n = 0; n < SAMPLE_FRAMES; ++n) {
        const auto fa = read(*a, n), fb = read(*b, n);
        ASSERT_TRUE(rows_equal(fa, fb, 0) && rows_equal(fa, fb, 1)) << n;
        // The cast to 16 bits keeps negative samples from being sign-extended into the upper bits
        // of the hash: -1 enters as 0xffff. The result depends on the order of frames, pixels and
        // components, so changing this loop changes the constant as much as changing the picture
        // does.
        for (const PIXEL_YC &p : fa)
            for (short s : {p.y, p.cb, p.cr}) hash = (hash ^ std::uint16_t(s)) * 1099511628211u;
    }
    // The same on every platform: the Windows build gives this value too.
    EXPECT_EQ(hash, 6728736240492575443u);
}

TEST(SampleClip, SamplesInNominalRanges) {
    auto clip = make_sample_clip();
    for (int n = 0; n < SAMPLE_FRAMES; ++n)
        for (const PIXEL_YC &p : read(*clip, n)) {
            // Stricter than for files, where out-of-range codes may give values such as -299 or
            // 4489. ASSERT stops at the first bad pixel instead of reporting thousands.
            ASSERT_TRUE(p.y >= 0 && p.y <= 4096) << n;
            ASSERT_TRUE(p.cb >= -2048 && p.cb <= 2048) << n;
            ASSERT_TRUE(p.cr >= -2048 && p.cr <= 2048) << n;
        }
}

TEST(SampleClip, FramesArePictureFieldsInPulldownOrder) {
    auto clip = make_sample_clip();
    // Frame k of a group of five: the pictures of its top (even) and bottom (odd) rows.
    const int top[5] = {0, 1, 1, 2, 3}, bottom[5] = {0, 1, 2, 3, 3};
    for (int n = 0; n < SAMPLE_FRAMES; ++n) {
        SCOPED_TRACE(n);
        const auto frame = read(*clip, n);
        // Four pictures fill five frames, and the integer division finds the group's first
        // picture. Frame 7 gives 7 / 5 * 4 = 4 with place 2 in its group, so its top rows are
        // picture 5 and its bottom rows picture 6.
        const int a = n / 5 * 4;
        EXPECT_TRUE(rows_equal(frame, picture(a + top[n % 5]), 0));
        EXPECT_TRUE(rows_equal(frame, picture(a + bottom[n % 5]), 1));
    }
}

TEST(SampleClip, FieldsAreSharedExactlyAsPulldownShares) {
    auto clip = make_sample_clip();
    for (int g = 0; g < SAMPLE_FRAMES / 5; ++g) {
        SCOPED_TRACE(g);
        std::vector<std::vector<PIXEL_YC>> f;  // AA BB BC CD DD and the next group's first
        // The last group has no successor: its frames are 55 to 59, so f holds five entries there
        // and the comparison with the next group is skipped.
        for (int k = 0; k < 6 && 5 * g + k < SAMPLE_FRAMES; ++k)
            f.push_back(read(*clip, 5 * g + k));
        EXPECT_TRUE(rows_equal(f[1], f[2], 0));   // BB and BC share B's top field
        EXPECT_TRUE(rows_equal(f[3], f[4], 1));   // CD and DD share D's bottom field
        EXPECT_FALSE(rows_equal(f[0], f[1], 0));  // everything else is new
        EXPECT_FALSE(rows_equal(f[0], f[1], 1));
        EXPECT_FALSE(rows_equal(f[1], f[2], 1));
        EXPECT_FALSE(rows_equal(f[2], f[3], 0));
        EXPECT_FALSE(rows_equal(f[2], f[3], 1));
        EXPECT_FALSE(rows_equal(f[3], f[4], 0));
        if (f.size() == 6) {
            EXPECT_FALSE(rows_equal(f[4], f[5], 0));
            EXPECT_FALSE(rows_equal(f[4], f[5], 1));
        }
        // BC's bottom field and CD's top field are both C's.
        const auto c = picture(4 * g + 2);
        // The two halves of picture C never appear in the same frame. Checking each against the
        // rendered picture shows that they can be woven back together.
        EXPECT_TRUE(rows_equal(f[2], c, 1));
        EXPECT_TRUE(rows_equal(f[3], c, 0));
    }
}

TEST(SampleClip, NeighbouringPicturesDifferClearly) {
    // The bound is 60 / 5 * 4 = 48 pictures, so the last pair compared is 46 and 47.
    for (int p = 0; p + 1 < SAMPLE_FRAMES / 5 * 4; ++p) {
        SCOPED_TRACE(p);
        const auto a = picture(p), b = picture(p + 1);
        // 200 is about 5% of the nominal luma range of 4096, averaged over the field. Each field
        // is tested alone, so motion visible in just one of them would not be enough.
        EXPECT_GT(field_difference(a, b, 0), 200.0);
        EXPECT_GT(field_difference(a, b, 1), 200.0);
    }
}

TEST(SampleClip, CombedFramesStandOut) {
    auto clip = make_sample_clip();
    double clean_max = 0, combed_min = 1e9;
    for (int n = 0; n < SAMPLE_FRAMES; ++n) {
        const double s = stripes(read(*clip, n));
        // Places 2 and 3 of each group are BC and CD, the frames whose fields come from different
        // pictures.
        if (n % 5 == 2 || n % 5 == 3)
            combed_min = std::min(combed_min, s);
        else
            clean_max = std::max(clean_max, s);
    }
    // The least combed of the mixed frames must exceed twice the worst of the others, so a single
    // threshold separates the two kinds over the whole clip.
    EXPECT_GT(combed_min, 2 * clean_max)
        << "clean up to " << clean_max << ", combed from " << combed_min;
}

TEST(SampleClip, PitchPaddingIsLeftAlone) {
    auto clip = make_sample_clip();
    const int pitch = SAMPLE_W + 7;
    const PIXEL_YC sentinel{7777, -7777, 1234};
    std::vector<PIXEL_YC> dst(std::size_t(pitch) * SAMPLE_H, sentinel);
    // Frame 2 takes its rows from two pictures, so both fields have to be stepped by the caller's
    // pitch of 327 rather than by the width.
    clip->read_frame(2, dst.data(), pitch);
    const auto frame = read(*clip, 2);
    for (int y = 0; y < SAMPLE_H; ++y)
        for (int x = 0; x < pitch; ++x)
            ASSERT_TRUE(same(dst[y * pitch + x], x < SAMPLE_W ? frame[y * SAMPLE_W + x] : sentinel))
                << x << "," << y;
}

TEST(SampleClip, OutOfRangeIsAClipError) {
    auto clip = make_sample_clip();
    std::vector<PIXEL_YC> dst(SAMPLE_W * SAMPLE_H);
    EXPECT_THROW(clip->read_frame(SAMPLE_FRAMES, dst.data(), SAMPLE_W), ClipError);
    EXPECT_THROW(clip->read_frame(-1, dst.data(), SAMPLE_W), ClipError);
    // Pictures are numbered apart from frames: 48 is a valid frame but one past the last picture.
    EXPECT_THROW(render_sample_picture(48, dst.data(), SAMPLE_W), ClipError);
}

}  // namespace
