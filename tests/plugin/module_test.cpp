// The descriptor as the host sees it after loading the real module.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/common/session.h"

namespace {

std::vector<int> ints(const int *p, int n) { return std::vector<int>(p, p + n); }

TEST(Module, DescriptorValues) {
    Host host(flat_clip(2));
    const FILTER_DLL &d = host.descriptor();
    EXPECT_EQ(d.flag, 0x00044000);
    EXPECT_EQ(d.x, 320);
    EXPECT_EQ(d.y, 135);
    EXPECT_STREQ(d.name, "Quillmere");
    ASSERT_EQ(d.track_n, 2);
    EXPECT_STREQ(d.track_name[0], "\xE8\x87\x92\x6C");  // 閾値
    EXPECT_STREQ(d.track_name[1], "gain");
    EXPECT_EQ(ints(d.track_default, 2), (std::vector<int>{1, 0}));
    EXPECT_EQ(ints(d.track_s, 2), (std::vector<int>{0, 1}));
    EXPECT_EQ(ints(d.track_e, 2), (std::vector<int>{256, 12}));
    ASSERT_EQ(d.check_n, 1);
    EXPECT_STREQ(d.check_name[0], "\x83\x43\x83\x78\x83\x93\x83\x67\x82\xF0\x91\x97\x82\xE9");  // イベントを送る
    EXPECT_EQ(d.check_default[0], 1);
    EXPECT_STREQ(d.information, "Quillmere by Tamsk, ver1.0");
    EXPECT_NE(d.func_proc, nullptr);
    EXPECT_NE(d.func_WndProc, nullptr);
}

TEST(Module, EverythingElseIsZero) {
    Host host(flat_clip(2));
    const FILTER_DLL &d = host.descriptor();
    EXPECT_EQ(d.func_init, nullptr);
    EXPECT_EQ(d.func_exit, nullptr);
    EXPECT_EQ(d.func_update, nullptr);
    EXPECT_EQ(d.track, nullptr);
    EXPECT_EQ(d.check, nullptr);
    EXPECT_EQ(d.ex_data_ptr, nullptr);
    EXPECT_EQ(d.ex_data_size, 0);
    EXPECT_EQ(d.func_save_start, nullptr);
    EXPECT_EQ(d.func_save_end, nullptr);
    EXPECT_EQ(d.exfunc, nullptr);
    EXPECT_EQ(d.hwnd, nullptr);
    EXPECT_EQ(d.dll_hinst, nullptr);
    EXPECT_EQ(d.ex_data_def, nullptr);
    EXPECT_EQ(d.func_project_load, nullptr);
    EXPECT_EQ(d.func_project_save, nullptr);
}

TEST(Module, GetFilterTableReturnsTheSameDescriptorEveryTime) {
    Host host(flat_clip(2));
    auto get = reinterpret_cast<GET_FILTER_TABLE>(GetProcAddress(host.module(), "GetFilterTable"));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(), &host.descriptor());
    EXPECT_EQ(get(), get());
}

// A scan requested while saving is still pending; calling GetFilterTable
// again withdraws it, so the next render measures instead of scanning.
TEST(Module, GetFilterTableWithdrawsARequestedScan) {
    Host host(flat_clip(4));
    host.hooks.saving = true;
    host.show_frame(1);
    host.press_key(VK_DOWN);
    auto get = reinterpret_cast<GET_FILTER_TABLE>(GetProcAddress(host.module(), "GetFilterTable"));
    get();
    host.hooks.saving = false;
    host.render();
    EXPECT_EQ(host.record().fetches, std::vector<int>{0});  // the previous frame only: no scan
    EXPECT_EQ(host.current_frame(), 1);
}

// The host fills only its own copy; the slider defaults stay as the descriptor
// gives them, the gain's 0 below its minimum included.
TEST(Module, HostCopyIsFilledAndDefaultsKept) {
    Host host(flat_clip(2));
    FILTER &fp = host.filter();
    EXPECT_NE(&fp, &host.descriptor());
    EXPECT_EQ(fp.track[0], 1);
    EXPECT_EQ(fp.track[1], 0);
    EXPECT_EQ(fp.check[0], 1);
    EXPECT_EQ(fp.hwnd, host.settings_window());
    EXPECT_EQ(fp.dll_hinst, host.module());
    EXPECT_EQ(GetWindow(host.settings_window(), GW_OWNER), host.main_window());
    RECT client;
    GetClientRect(host.settings_window(), &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 135);
    EXPECT_EQ(host.title(), "Quillmere");
}

TEST(Module, CodePageIs932) { EXPECT_EQ(GetACP(), 932u); }

}  // namespace
