// Pictures of frames: the colour conversion and `scan --dump`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "host/commands/commands.h"
#include "host/answers/contact_sheet.h"
#include "host/outputs/output_file.h"
#include "host/outputs/picture.h"
#include "host/outputs/picture_writer.h"
#include "host/outputs/png.h"
#include "tests/common/program.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

namespace {

// 8-bit limited-range samples as the clip reader converts them.
PIXEL_YC from_8bit(int y, int cb, int cr) {
    auto scaled = [](int v, int range) {
        const double x = v * 4096.0 / range;
        return short(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5));
    };
    return {scaled(y - 16, 219), scaled(cb - 128, 224), scaled(cr - 128, 224)};
}

TEST(Picture, ColoursAsBt601) {
    struct Case {
        const char *name;
        PIXEL_YC sample;
        Rgb expected;
        int tolerance;  // the 8-bit YCbCr of a colour is itself rounded
    };
    const Case cases[] = {
        {"black", {0, 0, 0}, {0, 0, 0}, 0},
        {"white", {4096, 0, 0}, {255, 255, 255}, 0},
        {"half grey", {2048, 0, 0}, {128, 128, 128}, 0},
        {"red", from_8bit(81, 90, 240), {255, 0, 0}, 2},
        {"green", from_8bit(145, 54, 34), {0, 255, 0}, 2},
        {"blue", from_8bit(41, 240, 110), {0, 0, 255}, 2},
        {"yellow", from_8bit(210, 16, 146), {255, 255, 0}, 2},
        {"cyan", from_8bit(170, 166, 16), {0, 255, 255}, 2},
        {"magenta", from_8bit(106, 202, 222), {255, 0, 255}, 2},
        // Beyond the nominal range: clamped, never wrapped.
        {"Y 255", from_8bit(255, 128, 128), {255, 255, 255}, 0},
        {"Y 0", from_8bit(0, 128, 128), {0, 0, 0}, 0},
        {"extremes", {32767, 32767, 32767}, {255, 0, 255}, 0},
        {"luma far below black", {-32768, 0, 0}, {0, 0, 0}, 0},
        {"white, chroma far out", {4096, -32768, 32767}, {255, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Rgb got = rgb_of(c.sample);
        EXPECT_NEAR(got.r, c.expected.r, c.tolerance);
        EXPECT_NEAR(got.g, c.expected.g, c.tolerance);
        EXPECT_NEAR(got.b, c.expected.b, c.tolerance);
    }
}

// The encoder on what makes it work hardest: noise (no match), runs longer
// than a match can be, a picture of several blocks, one pixel, rows of an odd
// number of bytes, alpha, and differences from the left whose counts fall as
// Fibonacci's numbers, whose Huffman codes would be longer than deflate allows.
// Every picture decodes to the same bytes.
unsigned next_noise(unsigned &noise) { return noise = noise * 1664525u + 1013904223u; }

TEST(Png, DecodesToThePixels) {
    struct Case {
        const char *name;
        int width, height, channels;
        unsigned char (*pixel)(int x, int y, int c, unsigned &noise);
        bool summed;  // each byte the one on its left plus the pixel's value
    };
    const Case cases[] = {
        {"noise", 517, 301, 3, [](int, int, int, unsigned &n) { return static_cast<unsigned char>(next_noise(n) >> 24); },
         false},
        {"flat", 1920, 40, 3, [](int, int, int c, unsigned &) { return static_cast<unsigned char>(40 + c); }, false},
        {"stripes and noise", 999, 257, 3,
         [](int x, int y, int c, unsigned &n) {
             return static_cast<unsigned char>(y % 2 ? (x / 7 + c) * 3 : next_noise(n) >> 29);
         },
         false},
        {"one pixel", 1, 1, 3, [](int, int, int, unsigned &) { return static_cast<unsigned char>(200); }, false},
        {"one column", 1, 300, 3, [](int, int y, int c, unsigned &) { return static_cast<unsigned char>(y * c); },
         false},
        {"rgba", 33, 17, 4, [](int x, int y, int c, unsigned &) { return static_cast<unsigned char>(x * y + c); },
         false},
        {"every value", 256, 256, 3,
         [](int x, int y, int c, unsigned &) { return static_cast<unsigned char>(c == 0 ? x : c == 1 ? y : x ^ y); },
         false},
        // Pictures made and compressed a part at a time: many parts, rows
        // that do not divide them, and one row longer than a part.
        {"many parts", 3001, 97, 3,
         [](int x, int y, int c, unsigned &n) {
             return static_cast<unsigned char>(y % 3 ? (x / 5 + y + c) * 7 : next_noise(n) >> 28);
         },
         false},
        {"a row longer than a part", 50001, 3, 3,
         [](int x, int y, int c, unsigned &n) {
             return static_cast<unsigned char>(x % 1000 < 500 ? x / 300 + y + c : next_noise(n) >> 26);
         },
         false},
        {"long codes", 1024, 512, 3,
         [](int, int, int, unsigned &n) {
             int k = 1;  // k with a chance of 0.618^k
             while (next_noise(n) <= 2654435769u) ++k;
             return static_cast<unsigned char>(k);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> pixels(size_t(c.width) * size_t(c.height) * size_t(c.channels));
        unsigned noise = 12345;
        const size_t row = size_t(c.width) * size_t(c.channels);
        for (int y = 0; y < c.height; ++y)
            for (size_t i = 0; i < row; ++i) {
                unsigned char &p = pixels[size_t(y) * row + i];
                p = c.pixel(int(i) / c.channels, y, int(i) % c.channels, noise);
                if (c.summed && i >= size_t(c.channels)) p = static_cast<unsigned char>(p + (&p)[-c.channels]);
            }
        const std::string png = encode_png(pixels.data(), c.width, c.height, c.channels);
        ASSERT_FALSE(png.empty());
        int w = 0, h = 0, channels = 0;
        unsigned char *decoded = stbi_load_from_memory(reinterpret_cast<const unsigned char *>(png.data()),
                                                       int(png.size()), &w, &h, &channels, 0);
        ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        ASSERT_EQ(channels, c.channels);
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), decoded));
        stbi_image_free(decoded);
    }
    EXPECT_TRUE(encode_png(nullptr, 0, 10, 3).empty());
}

// A frame's picture file, of odd sizes and with rows apart by more than a
// row's pixels, decodes to each pixel's colour.
TEST(Png, FileOfAFrameDecodesToItsColours) {
    struct Case {
        int width, height, pitch;
    };
    for (const Case &c : {Case{37, 23, 41}, Case{1, 5, 1}, Case{641, 3, 700}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<PIXEL_YC> image(size_t(c.pitch) * size_t(c.height), PIXEL_YC{-32768, 32767, -32768});
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                image[size_t(y) * size_t(c.pitch) + size_t(x)] = {short(x * 97 - 300), short(y * 211 - 2048),
                                                                  short((x ^ y) * 13 - 1500)};
        TempDir temp;
        const std::string path = temp / "frame.png";
        write_png(path, image.data(), c.width, c.height, c.pitch);
        int w = 0, h = 0, channels = 0;
        unsigned char *decoded = stbi_load(path.c_str(), &w, &h, &channels, 0);
        ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        ASSERT_EQ(channels, 3);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const unsigned char *p = decoded + (size_t(y) * size_t(c.width) + size_t(x)) * 3;
                wrong += Rgb{p[0], p[1], p[2]} != rgb_of(image[size_t(y) * size_t(c.pitch) + size_t(x)]);
            }
        EXPECT_EQ(wrong, 0);
        stbi_image_free(decoded);
    }
}

// The crop of a stop in the sheet is where its stripes are: a small combed
// patch on a flat or smoothly shaded frame is inside it, also by an edge.
TEST(ContactSheet, CropsWhereTheStripesAre) {
    struct Case {
        const char *name;
        int w, h, px, py;  // the frame, and the 24 x 24 combed patch's top left corner
    };
    const Case cases[] = {
        {"middle", 1280, 720, 600, 300},
        {"bottom right corner", 720, 480, 696, 456},
        {"top left corner", 720, 480, 0, 0},
        {"frame smaller than a crop", 200, 100, 100, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PIXEL_YC> image(size_t(c.w) * size_t(c.h));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const bool patch = x >= c.px && x < c.px + 24 && y >= c.py && y < c.py + 24;
                // A shaded frame, vertical detail everywhere but only the patch's rows alternating.
                const short shade = short(1000 + x + 2 * y);
                image[size_t(y) * size_t(c.w) + size_t(x)] = {short(patch ? (y % 2 ? 3000 : 500) : shade), 0, 0};
            }
        const int cw = std::min(c.w, ContactSheet::THUMB_WIDTH), ch = std::min(c.h, ContactSheet::THUMB_HEIGHT);
        const CropAt at = most_striped_crop(image.data(), c.w, c.h, c.w, cw, ch);
        EXPECT_GE(at.x, 0);
        EXPECT_GE(at.y, 0);
        EXPECT_LE(at.x + cw, c.w);
        EXPECT_LE(at.y + ch, c.h);
        EXPECT_LE(at.x, c.px);
        EXPECT_LE(at.y, c.py);
        EXPECT_GE(at.x + cw, c.px + 24);
        EXPECT_GE(at.y + ch, c.py + 24);
    }
}

// Pictures are written on other threads: one that cannot be written is
// reported, by finish, as the error of its own path; the others are written.
TEST(PictureWriter, ReportsAFailedPicture) {
    TempDir temp;
    std::filesystem::create_directories(temp / "b.png");  // in the way
    PictureWriter writer(2);
    const std::vector<PIXEL_YC> image(64 * 48, PIXEL_YC{2048, 0, 0});
    for (const char *name : {"a.png", "b.png", "c.png"}) writer.write(temp / name, [&image](std::vector<PIXEL_YC> &out) { out = image; }, 64, 48);
    try {
        writer.finish();
        ADD_FAILURE() << "no error";
    } catch (const OutputError &e) {
        EXPECT_NE(std::string(e.what()).find("b.png: cannot write"), std::string::npos) << e.what();
    }
    writer.finish();  // nothing left to report
    EXPECT_TRUE(std::filesystem::is_regular_file(temp / "a.png"));
    EXPECT_TRUE(std::filesystem::is_regular_file(temp / "c.png"));
}

// The row converter the pictures use gives rgb_of's bytes: every sample on a
// grid through the whole 16-bit range, finest where the 32-bit way ends.
TEST(Picture, RowsAsEachPixel) {
    std::vector<short> samples;
    for (int v = -32768; v <= 32767; v += 257) samples.push_back(short(v));
    for (int v = -8200; v <= 8200; v += 7) samples.push_back(short(v));
    for (int v : {-8192, -8191, 8191, 8192, 0, 4096, 2048, -2048, 32767, -32768}) samples.push_back(short(v));
    std::vector<PIXEL_YC> row;
    for (short y : samples)
        for (short c : {short(-8192), short(-8191), short(-2048), short(0), short(1234), short(8191), short(8192),
                        short(32767)}) {
            row.push_back({y, c, short(-c)});
            row.push_back({y, short(c / 2), c});
        }
    std::vector<unsigned char> rgb(row.size() * 3);
    rgb_row(row.data(), int(row.size()), rgb.data());
    int wrong = 0;
    for (size_t i = 0; i < row.size(); ++i)
        if (Rgb{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]} != rgb_of(row[i]) && wrong++ < 5)
            ADD_FAILURE() << row[i].y << " " << row[i].cb << " " << row[i].cr;
    EXPECT_EQ(wrong, 0);
}

std::set<std::string> files_in(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// On the sample (stops at n mod 5 in {2, 3, 4}) the pictures are frames 1 to 4
// of every group of five: each stop, its name carrying its value, and the
// frame before it, once each, in a directory made for them, and a contact
// sheet of the stops. Each picture decodes to the frame, converted pixel by
// pixel; each thumbnail is a part of its frame at 1:1, above a label.
TEST(ScanDump, WritesEachStopAndTheFrameBefore) {
    TempDir temp;
    const std::string dir = temp / "pictures\\of the sample";  // neither exists yet
    Host host(make_sample_clip());
    ScanOptions options;
    options.dump = dir;
    const std::string out = scan_output(host, options);
    EXPECT_EQ(out.substr(out.rfind("stops:")),
              "stops: 2 3 4 7 8 9 12 13 14 17 18 19 22 23 24 27 28 29 32 33 34 37 38 39 42 43 44 47 48 49 "
              "52 53 54 57 58 59\npictures of each stop and the frame before it: 48 in " + dir +
                  "\ncontact sheet: " + path_in(dir, "stops.png") + "\n");

    std::map<int, int> values;  // of each stop, as scan printed it
    static const std::regex line("frame ([0-9]+): Quillmere \xE7\xB8\x9E:([0-9]+)");
    for (auto m = std::sregex_iterator(out.begin(), out.end(), line); m != std::sregex_iterator(); ++m)
        values[std::stoi((*m)[1])] = std::stoi((*m)[2]);
    ASSERT_EQ(values.size(), 36u);
    std::set<std::string> expected{"stops.png"};
    for (int n = 0; n < 60; ++n)
        if (n % 5) expected.insert(dump_name(n, n % 5 == 1 ? std::nullopt : std::optional<int>(values[n])));
    ASSERT_EQ(files_in(dir), expected);
    EXPECT_EQ(dump_name(3, 19), "frame-000003-v19.png");
    EXPECT_EQ(dump_name(2, std::nullopt), "frame-000002.png");

    std::vector<PIXEL_YC> frame(320 * 240);
    for (int n : {1, 3, 59}) {
        SCOPED_TRACE(n);
        const std::string name = dump_name(n, n % 5 == 1 ? std::nullopt : std::optional<int>(values[n]));
        int w = 0, h = 0, channels = 0;
        unsigned char *rgb = stbi_load(path_in(dir, name).c_str(), &w, &h, &channels, 0);
        ASSERT_NE(rgb, nullptr) << stbi_failure_reason();
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        EXPECT_EQ(channels, 3);
        host.clip().read_frame(n, frame.data(), 320);
        int wrong = 0;
        for (int i = 0; i < w * h && channels == 3; ++i)
            if (Rgb{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]} != rgb_of(frame[i])) ++wrong;
        EXPECT_EQ(wrong, 0);
        stbi_image_free(rgb);
    }

    // The sheet: 8 thumbnails of 256 x 192 a row, 4-pixel margins, 18-pixel labels.
    int w = 0, h = 0, channels = 0;
    unsigned char *sheet = stbi_load(path_in(dir, "stops.png").c_str(), &w, &h, &channels, 3);
    ASSERT_NE(sheet, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 8 * 260 + 4);
    EXPECT_EQ(h, 5 * 214 + 4);
    auto at = [&](int x, int y) {
        const unsigned char *p = sheet + 3 * (size_t(y) * size_t(w) + size_t(x));
        return Rgb{p[0], p[1], p[2]};
    };
    // The 10th thumbnail is frame 17's, the 10th stop (second row, second
    // column): a part of the frame at 1:1, every row of it as it is.
    host.clip().read_frame(17, frame.data(), 320);
    auto crop_is_at = [&](int cx, int cy) {
        for (int y = 0; y < 192; ++y)
            for (int x = 0; x < 256; ++x)
                if (at(4 + 260 + x, 4 + 214 + y) != rgb_of(frame[size_t((cy + y) * 320 + cx + x)])) return false;
        return true;
    };
    bool found = false;
    for (int cy = 0; cy <= 240 - 192 && !found; ++cy)
        for (int cx = 0; cx <= 320 - 256 && !found; ++cx) found = crop_is_at(cx, cy);
    EXPECT_TRUE(found);
    int white = 0;  // its label "17: 74", white on the band below it
    for (int y = 4 + 214 + 192; y < 4 + 214 + 210; ++y)
        for (int x = 4 + 260; x < 4 + 2 * 260; ++x) white += at(x, y) == Rgb{255, 255, 255};
    EXPECT_GT(white, 100);
    EXPECT_EQ(thumb_label(8, 115, false), "8: 115");
    EXPECT_EQ(thumb_label(59, 3, true), "59: 3 end");
    stbi_image_free(sheet);
}

// A picture that cannot be written ends the scans with the error, and the
// session is left as sound as before: no hook pointing at the finished scan.
TEST(ScanDump, WriteFailureEndsTheScans) {
    TempDir temp;
    std::filesystem::create_directories(temp / "frame-000006.png");  // in the way of the fourth stop
    Host host(make_sample_clip());
    ScanOptions options;
    options.dump = temp.path();
    std::FILE *out = std::tmpfile();
    try {
        scan_to_end(host, options, out, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const OutputError &e) {
        EXPECT_NE(std::string(e.what()).find("frame-000006.png: cannot write"), std::string::npos) << e.what();
    }
    std::fclose(out);
    EXPECT_FALSE(host.hooks.on_title);
    EXPECT_FALSE(host.hooks.on_rendered);
    host.show_frame(10);
    EXPECT_TRUE(host.last_result());
}

}  // namespace
