// The frame callback through the real module and real windows: the title it
// writes, its failures, and what it leaves alone.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/common/session.h"

namespace {

// Three frames: a clean pair (0, 1), then frame 2 with the saturation example's
// stripes against frame 1, worth 383 at gain 12.
std::unique_ptr<Host> striped_session() {
    MetricCase c = nominal_extremes("striped", 4, 5, 4, 12, 383);
    std::vector<std::vector<PIXEL_YC>> frames{c.cur.packed(), c.prev.packed(), c.cur.packed()};
    auto host = std::make_unique<Host>(make_memory_clip("striped", 4, 5, std::move(frames)));
    host->filter().track[1] = 12;
    return host;
}

TEST(FrameCallback, TitleIsNameBlankStripeColonValue) {
    auto host = striped_session();
    host->show_frame(2);
    ASSERT_TRUE(host->last_result());
    EXPECT_EQ(host->title(), "Quillmere \x8E\xC8:383");
    EXPECT_EQ(host->record().titles.back(), "Quillmere \x8E\xC8:383");

    // The same title read as wide text: 縞 is U+7E1E under code page 932.
    wchar_t wide[64];
    int n = GetWindowTextW(host->settings_window(), wide, 64);
    EXPECT_EQ(std::wstring(wide, n), L"Quillmere \u7E1E:383");
}

// The host keeps the title itself on its private desktop; it reads back as a
// window's text does, whole or cut to the buffer with a terminating zero.
TEST(FrameCallback, TitleReadsBackAsWindowText) {
    auto host = striped_session();
    host->show_frame(2);
    const HWND settings = host->settings_window();
    EXPECT_EQ(GetWindowTextLengthA(settings), 16);
    char cut[6];
    std::memset(cut, 'x', sizeof cut);
    EXPECT_EQ(GetWindowTextA(settings, cut, 5), 4);
    EXPECT_STREQ(cut, "Quil");
    EXPECT_EQ(cut[5], 'x');
    EXPECT_TRUE(IsWindowVisible(settings));
}

// The gain slider is read at every call, not kept from the first; and the
// title is written while the settings window is hidden as well.
TEST(FrameCallback, GainIsReadAtEachCallEvenWithTheWindowHidden) {
    auto host = striped_session();
    host->show_frame(2);
    EXPECT_EQ(host->title(), final_title(383));
    const HWND settings = host->settings_window();
    ShowWindow(settings, SW_HIDE);
    host->filter().track[1] = 16;
    host->show_frame(2);
    EXPECT_FALSE(IsWindowVisible(settings));
    EXPECT_EQ(host->title(), final_title((3 * 32767) >> 4));
}

TEST(FrameCallback, FrameZeroAsksForFrameMinusOneAndFailsWithTitleUnchanged) {
    auto host = striped_session();
    host->show_frame(0);
    EXPECT_FALSE(host->last_result());
    EXPECT_EQ(host->record().fetches, std::vector<int>{-1});
    EXPECT_EQ(host->title(), "Quillmere");
    EXPECT_TRUE(host->record().titles.empty());
}

TEST(FrameCallback, MissingPreviousImageOrNullEditImageFails) {
    auto host = striped_session();
    host->show_frame(2);
    const std::string shown = host->title();

    host->hooks.missing = {1};
    host->show_frame(2);
    EXPECT_FALSE(host->last_result());
    EXPECT_EQ(host->title(), shown);

    host->hooks.missing.clear();
    host->hooks.null_edit = true;
    host->show_frame(1);
    EXPECT_FALSE(host->last_result());
    EXPECT_EQ(host->title(), shown);
}

// While saving the callback does nothing, not even a requested scan; once the
// save is over, the request is still there.
TEST(FrameCallback, SavingDoesNothingEvenWithAScanRequested) {
    auto host = striped_session();
    host->hooks.saving = true;
    host->press_key(VK_DOWN);  // requests a scan and a render
    EXPECT_TRUE(host->last_result());
    EXPECT_EQ(host->record().cache_size_calls, 0);
    EXPECT_TRUE(host->record().fetches.empty());
    EXPECT_TRUE(host->record().titles.empty());

    host->hooks.saving = false;
    host->render();
    EXPECT_FALSE(host->record().fetches.empty());  // the scan ran
}

// A refused cache size fails before the scan request is looked at, and leaves
// the request in place.
TEST(FrameCallback, RefusedCacheSizeFailsFirst) {
    auto host = striped_session();
    host->hooks.refuse_cache = true;
    host->press_key(VK_DOWN);
    EXPECT_FALSE(host->last_result());
    EXPECT_EQ(host->record().cache_size_calls, 1);
    EXPECT_TRUE(host->record().fetches.empty());
    EXPECT_TRUE(host->record().titles.empty());

    host->hooks.refuse_cache = false;
    host->render();
    EXPECT_TRUE(host->last_result());
    EXPECT_FALSE(host->record().fetches.empty());  // the scan request survived
}

TEST(FrameCallback, NeverWritesTheImage) {
    auto host = striped_session();
    for (int n = 0; n < host->frame_count(); ++n) host->show_frame(n);
    host->press_key(VK_DOWN);
    EXPECT_GT(host->record().renders, 3);
    EXPECT_EQ(host->record().image_writes, 0);
}

}  // namespace

namespace {

// A clip whose frame 1 cannot be read, as a file that changed under the host.
class FailingClip final : public Clip {
public:
    FailingClip() : Clip("failing", 8, 8, 4) {}
    void read_frame(int n, PIXEL_YC *dst, int pitch) override {
        if (n == 1) throw ClipError("failing: frame 1 cannot be read");
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x) dst[r * pitch + x] = {short(100 * n), 0, 0};
    }
};

// A read failing inside the plug-in's fetch is "no image" to the plug-in and
// an error to the host afterwards, never an exception through the plug-in.
TEST(FrameCallback, UnreadableFrameIsAMissingImageThenAnError) {
    Host host(std::make_unique<FailingClip>());
    host.show_frame(2);  // asks for frame 1
    EXPECT_FALSE(host.last_result());
    EXPECT_THROW(host.check_reads(), ClipError);

    Host scanning(std::make_unique<FailingClip>());
    scanning.press_key(VK_DOWN);  // the scan from frame 0 fetches frame 1 first
    EXPECT_FALSE(scanning.record().render_calls.front().result);
    EXPECT_THROW(scanning.check_reads(), ClipError);
}

}  // namespace
