// A plug-in whose answers the images themselves choose, for the tests of what
// the host makes of a render that fails or shows no value. By the luma of the
// first pixel of the frame being rendered, mod 3: 1 fails the render, 2
// succeeds without setting a title, 0 shows "Probe 縞:V", V the sum over every
// pixel of the absolute differences of its three samples from its predecessor's.
#include <stdio.h>
#include <stdlib.h>

#include "tests/common/test_module.h"

namespace {

char name[] = "Probe";

BOOL __cdecl probe_proc(FILTER *fp, FILTER_PROC_INFO *fpip) {
    EXFUNC *host = fp->exfunc;
    if (!host->set_ycp_filtering_cache_size(fp, fpip->max_w, fpip->h, 2, 0)) return FALSE;
    const PIXEL_YC *prev = host->get_ycp_filtering_cache_ex(fp, fpip->editp, fpip->frame - 1, nullptr, nullptr);
    const PIXEL_YC *cur = fpip->ycp_edit;
    if (!prev || !cur || fpip->w <= 0 || fpip->h <= 0) return FALSE;
    const int choice = ((cur[0].y % 3) + 3) % 3;
    if (choice == 1) return FALSE;
    if (choice == 2) return TRUE;
    long long sum = 0;
    for (int row = 0; row < fpip->h; ++row)
        for (int x = 0; x < fpip->w; ++x) {
            const PIXEL_YC &a = cur[row * fpip->max_w + x], &b = prev[row * fpip->max_w + x];
            sum += abs(a.y - b.y) + abs(a.cb - b.cb) + abs(a.cr - b.cr);
        }
    char title[64];
    snprintf(title, sizeof title, "Probe \x8E\xC8:%lld", sum > 0x7fffffff ? 0x7fffffffLL : sum);
    SetWindowTextA(fp->hwnd, title);
    return TRUE;
}

FILTER_DLL descriptor = test_module_descriptor(name, probe_proc);

}  // namespace

extern "C" __declspec(dllexport) FILTER_DLL *WINAPI GetFilterTable() { return &descriptor; }
