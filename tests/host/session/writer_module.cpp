// A plug-in that breaks the rule every plug-in keeps: it writes to the images
// the host hands it, to the frame being rendered on even frames and to the
// predecessor it fetches on odd ones. For the tests of the host's read-only images.
#include "tests/common/test_module.h"

namespace {

char name[] = "Writer";

BOOL __cdecl writer_proc(FILTER *fp, FILTER_PROC_INFO *fpip) {
    EXFUNC *host = fp->exfunc;
    if (!host->set_ycp_filtering_cache_size(fp, fpip->max_w, fpip->h, 2, 0)) return FALSE;
    PIXEL_YC *prev = host->get_ycp_filtering_cache_ex(fp, fpip->editp, fpip->frame - 1, nullptr, nullptr);
    PIXEL_YC *target = fpip->frame % 2 == 0 ? fpip->ycp_edit : prev;
    if (!target || fpip->w <= 0 || fpip->h <= 0) return FALSE;
    target[0].y = 4321;
    SetWindowTextA(fp->hwnd, "Writer");
    return TRUE;
}

FILTER_DLL descriptor = test_module_descriptor(name, writer_proc);

}  // namespace

extern "C" __declspec(dllexport) FILTER_DLL *WINAPI GetFilterTable() { return &descriptor; }
