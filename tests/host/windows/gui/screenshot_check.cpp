// Checks a screenshot that `velthane-host gui --screenshot` took on a real
// display, against the report it printed beside it: the frame's own pixels
// where the main window shows it, the frame number and the plug-in's title in
// the status line, the settings window with its controls and three buttons.
// Usage: screenshot_check REPORT PNG FRAME [gtest options]; run by gui_test.sh
// in the same Wine prefix and display as the program, so fonts and colours match.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/session/host.h"
#include "host/windows/main_window.h"
#include "host/outputs/picture.h"
#include "host/windows/dib.h"
#include "tests/common/starting_threads.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace {

std::string report_path, png_path;
int expected_frame = -1;

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

// The report: "what: x y w h" lines, and "what: text" lines.
struct Report {
    std::map<std::string, Box> boxes;
    std::map<std::string, std::string> texts;
    std::vector<std::string> order;  // every name, in the report's order
};

Report read_report(const std::string &path) {
    Report report;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon), value = line.substr(colon + 2);
        report.order.push_back(name);
        report.texts[name] = value;
        Box b;
        std::istringstream numbers(value);
        if (numbers >> b.x >> b.y >> b.w >> b.h && numbers.eof()) report.boxes[name] = b;
    }
    return report;
}

struct Image {
    int w = 0, h = 0;
    std::vector<unsigned char> rgba;
    const unsigned char *at(int x, int y) const { return &rgba[(size_t(y) * w + x) * 4]; }
};

Image read_png(const std::string &path) {
    Image image;
    int channels = 0;
    unsigned char *data = stbi_load(path.c_str(), &image.w, &image.h, &channels, 4);
    if (!data) return {};
    image.rgba.assign(data, data + size_t(image.w) * image.h * 4);
    stbi_image_free(data);
    return image;
}

bool inside(const Box &inner, const Box &outer) {
    return inner.w > 0 && inner.h > 0 && inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.w <= outer.x + outer.w && inner.y + inner.h <= outer.y + outer.h;
}

// What the same session shows when the plug-in renders frame n itself.
std::string title_at(int n) {
    Host host(make_sample_clip());
    host.show_frame(n);
    return host.title();
}

// The status line drawn as the main window draws it, w x h, as 0x00RRGGBB.
std::vector<std::uint32_t> drawn_status(int w, int h, const std::wstring &text) {
    const BITMAPINFO info = top_down_rgb32(w, h);
    void *bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<std::uint32_t> pixels(size_t(w) * h);
    if (bitmap) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        const RECT area{0, 0, w, h};
        draw_status(dc, area, text);
        GdiFlush();
        const auto *p = static_cast<const std::uint32_t *>(bits);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = p[i] & 0xFFFFFF;
        SelectObject(dc, old);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
    return pixels;
}

class Screenshot : public testing::Test {
protected:
    void SetUp() override {
        report = read_report(report_path);
        image = read_png(png_path);
        ASSERT_GT(image.w, 0) << png_path << ": not a PNG";
        ASSERT_EQ(report.texts["screenshot"], std::to_string(image.w) + "x" + std::to_string(image.h));
        for (const char *name : {"main window", "picture", "status line", "settings window"})
            ASSERT_TRUE(report.boxes.count(name)) << "the report has no " << name;
    }
    Box box(const std::string &name) { return report.boxes[name]; }

    Report report;
    Image image;
};

// At 1:1, every pixel of the frame as BT.601 gives it; the sample is 320x240.
TEST_F(Screenshot, ShowsTheFrameAtItsOwnPixels) {
    ASSERT_EQ(report.texts["frame"], std::to_string(expected_frame));
    auto clip = make_sample_clip();
    const Box picture = box("picture");
    ASSERT_EQ(picture.w, clip->width());
    ASSERT_EQ(picture.h, clip->height());
    ASSERT_TRUE(inside(picture, box("main window")));
    ASSERT_TRUE(inside(picture, {0, 0, image.w, image.h}));
    std::vector<PIXEL_YC> frame(size_t(clip->width()) * clip->height());
    clip->read_frame(expected_frame, frame.data(), clip->width());
    int wrong = 0;
    for (int y = 0; y < picture.h; ++y)
        for (int x = 0; x < picture.w; ++x) {
            const Rgb want = rgb_of(frame[size_t(y) * picture.w + x]);
            const unsigned char *got = image.at(picture.x + x, picture.y + y);
            if (Rgb{got[0], got[1], got[2]} != want || got[3] != 255) {
                if (wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(got[0]) << " "
                                  << int(got[1]) << " " << int(got[2]) << " alpha " << int(got[3])
                                  << ", the frame's is " << int(want.r) << " " << int(want.g)
                                  << " " << int(want.b);
            }
        }
    EXPECT_EQ(wrong, 0) << "pixels that differ from frame " << expected_frame;
}

// The frame number and the title the plug-in gives that frame, drawn in a
// face that has "縞" (so not an empty box).
TEST_F(Screenshot, ShowsTheFrameNumberAndThePluginsTitle) {
    const std::string title = title_at(expected_frame);
    EXPECT_EQ(report.texts["title"], cp932_to_utf8(title));
    if (expected_frame > 0) EXPECT_NE(title.find("\x8E\xC8:"), std::string::npos) << "縞: in " << title;

    const Box status = box("status line");
    ASSERT_TRUE(inside(status, box("main window")));
    ASSERT_TRUE(inside(status, {0, 0, image.w, image.h}));
    const std::vector<std::uint32_t> want =
        drawn_status(status.w, status.h, status_line(expected_frame, make_sample_clip()->frame_count(), title));
    int wrong = 0;
    for (int y = 0; y < status.h; ++y)
        for (int x = 0; x < status.w; ++x) {
            const unsigned char *got = image.at(status.x + x, status.y + y);
            const std::uint32_t rgb = std::uint32_t(got[0]) << 16 | std::uint32_t(got[1]) << 8 | got[2];
            if (rgb != want[size_t(y) * status.w + x]) ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "pixels of the status line that differ from \"frame " << expected_frame
                        << " of 60    " << cp932_to_utf8(title) << "\"";

    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, status_font());
    WORD glyph = 0;
    EXPECT_EQ(GetGlyphIndicesW(dc, L"\u7E1E", 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS), 1u);
    EXPECT_NE(glyph, 0xFFFF) << "the status line's face has no glyph for 縞";
    SelectObject(dc, old);
    DeleteDC(dc);
}

// The settings window beside the main window, its sliders and check box, and
// the plug-in's buttons "next", "prev", "stop" in that order, each drawn: a
// face with a border and dark caption text, not the window's bare background.
TEST_F(Screenshot, ShowsTheSettingsWindowWithItsButtons) {
    const Box main = box("main window"), settings = box("settings window");
    ASSERT_TRUE(inside(settings, {0, 0, image.w, image.h}));
    EXPECT_GE(settings.x, main.x + main.w) << "the settings window is not beside the main window";

    std::vector<std::string> buttons, others;
    for (const std::string &name : report.order) {
        if (name.rfind("button ", 0) == 0) buttons.push_back(name);
        else if (name.rfind("slider ", 0) == 0 || name.rfind("check box ", 0) == 0)
            others.push_back(name);
    }
    EXPECT_EQ(buttons, (std::vector<std::string>{"button next", "button prev", "button stop"}));
    EXPECT_EQ(others.size(), 3u) << "two sliders and a check box";
    buttons.insert(buttons.end(), others.begin(), others.end());

    ASSERT_TRUE(report.boxes.count("button next"));
    const Box next = box("button next");  // the window's own background just right of it
    const unsigned char *face = image.at(next.x + next.w + 4, next.y + next.h / 2);
    for (const std::string &name : buttons) {
        SCOPED_TRACE(name);
        const Box b = box(name);
        ASSERT_TRUE(inside(b, settings));
        int unlike_background = 0, dark = 0;
        for (int y = b.y; y < b.y + b.h; ++y)
            for (int x = b.x; x < b.x + b.w; ++x) {
                const unsigned char *p = image.at(x, y);
                ASSERT_EQ(p[3], 255) << "transparent at " << x << "," << y;
                if (p[0] != face[0] || p[1] != face[1] || p[2] != face[2]) ++unlike_background;
                if (p[0] + p[1] + p[2] < 3 * 96) ++dark;
            }
        EXPECT_GT(unlike_background, b.w + b.h) << "nothing drawn over the window's background";
        if (name.rfind("button ", 0) == 0) EXPECT_GT(dark, 20) << "no caption";
    }
}

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: screenshot_check REPORT PNG FRAME [gtest options]\n");
        return 2;
    }
    report_path = argv[1];
    png_path = argv[2];
    expected_frame = std::atoi(argv[3]);
    const int result = RUN_ALL_TESTS();
    // The last test's SCOPED_TRACE starts GoogleTest's thread a few
    // milliseconds before this.
    wait_for_starting_threads();
    return result;
}
