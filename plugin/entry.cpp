// The module's way in: GetFilterTable and the descriptor it returns.
// Every text is code page 932, spelled as bytes so the source encoding cannot
// change them.
#include "descriptor.h"

#include "measure/measure.h"
#include "navigate/navigate.h"

namespace {

char filter_name[] = "Quillmere";
char threshold_name[] = "\xE8\x87\x92\x6C";                        // 閾値
char gain_name[] = "gain";
char send_events_name[] = "\x83\x43\x83\x78\x83\x93\x83\x67\x82\xF0\x91\x97\x82\xE9";  // イベントを送る
char information[] = "Quillmere by Tamsk, ver1.0";

char *track_names[] = {threshold_name, gain_name};
int track_defaults[] = {1, 0};  // the gain starts one below its minimum, as shipped
int track_minimums[] = {0, 1};
int track_maximums[] = {256, 12};

char *check_names[] = {send_events_name};
int check_defaults[] = {1};

}  // namespace

// Every member named, in the order of the layout the compiler checks them
// against. The host fills track, check, exfunc, hwnd and dll_hinst in its own copy.
FILTER_DLL descriptor = {
    .flag = FILTER_FLAG_WINDOW_SIZE | FILTER_FLAG_EX_INFORMATION,
    .x = 320,
    .y = 135,
    .name = filter_name,
    .track_n = 2,
    .track_name = track_names,
    .track_default = track_defaults,
    .track_s = track_minimums,
    .track_e = track_maximums,
    .check_n = 1,
    .check_name = check_names,
    .check_default = check_defaults,
    .func_proc = filter_proc,
    .func_init = nullptr,
    .func_exit = nullptr,
    .func_update = nullptr,
    .func_WndProc = filter_wndproc,
    .track = nullptr,
    .check = nullptr,
    .ex_data_ptr = nullptr,
    .ex_data_size = 0,
    .information = information,
    .func_save_start = nullptr,
    .func_save_end = nullptr,
    .exfunc = nullptr,
    .hwnd = nullptr,
    .dll_hinst = nullptr,
    .ex_data_def = nullptr,
    .func_project_load = nullptr,
    .func_project_save = nullptr,
};

FILTER_DLL *WINAPI GetFilterTable(void) {
    navigation_reset();
    return &descriptor;
}
