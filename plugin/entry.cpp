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

FILTER_DLL descriptor = {
    FILTER_FLAG_WINDOW_SIZE | FILTER_FLAG_EX_INFORMATION,
    320, 135,
    filter_name,
    2, track_names, track_defaults, track_minimums, track_maximums,
    1, check_names, check_defaults,
    filter_proc,
    nullptr, nullptr, nullptr,
    filter_wndproc,
    nullptr, nullptr,
    nullptr, 0,
    information,
    nullptr, nullptr,
    nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr,
};

FILTER_DLL *WINAPI GetFilterTable(void) {
    scan_flag = 0;
    history_head = 0;
    history_tail = 0;
    return &descriptor;
}
