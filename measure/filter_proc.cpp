#include "measure.h"

#include "comb.h"
#include "navigate/navigate.h"
#include "title.h"

// Measures the frame in hand against its predecessor and shows the value;
// runs the forward scan instead while one is requested. Never writes the image.
BOOL __cdecl filter_proc(FILTER *fp, FILTER_PROC_INFO *fpip) {
    EXFUNC *host = fp->exfunc;
    if (host->is_saving(fpip->editp)) return TRUE;
    if (!host->set_ycp_filtering_cache_size(fp, fpip->max_w, fpip->h, 2, 0)) return FALSE;
    if (scan_flag == 1) return forward_scan(fp, fpip);

    const PIXEL_YC *prev =
        host->get_ycp_filtering_cache_ex(fp, fpip->editp, fpip->frame - 1, nullptr, nullptr);
    if (!prev || !fpip->ycp_edit) return FALSE;
    int value = comb_difference(fpip->ycp_edit, prev, fpip->h, fpip->max_w, fpip->w, fp->track[1]);
    show_value(fp, value);
    return TRUE;
}
