#include "measure/comb.h"
#include "measure/title.h"
#include "navigate.h"

namespace {

// Dispatches everything queued for this thread, so the settings window's
// callback runs re-entered and may clear or set scan_flag. Returns false when
// the application asked to quit; the request is posted again so that the
// host's own message loop still sees it.
bool drain_messages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        DispatchMessageA(&msg);
    }
    return true;
}

}  // namespace

// Measures frames after the one in hand until a value exceeds the threshold,
// the clip ends or the scan is cancelled, then shows the frame it ended at.
BOOL forward_scan(FILTER *fp, FILTER_PROC_INFO *fpip) {
    EXFUNC *host = fp->exfunc;
    const int s = fpip->frame;
    history_push(s);
    int value = -1;
    int i = s + 1;
    while (value <= fp->track[0]) {
        if (!drain_messages()) return FALSE;
        if (!host->is_filter_active(fp) || !host->is_filter_window_disp(fp)) scan_flag = 0;
        if (i >= fpip->frame_n || scan_flag == 0) break;
        const PIXEL_YC *prev = host->get_ycp_filtering_cache_ex(fp, fpip->editp, i - 1, nullptr, nullptr);
        if (!prev) return FALSE;
        const PIXEL_YC *cur = host->get_ycp_filtering_cache_ex(fp, fpip->editp, i, nullptr, nullptr);
        if (!cur) return FALSE;
        value = comb_difference(cur, prev, fpip->h, fpip->max_w, fpip->w, fp->track[1]);
        if (i % 16 == 0) show_progress(fp, i, fpip->frame_n, value);
        ++i;
    }
    const int t = i - 1;
    history_push(t);
    scan_flag = 0;
    host->set_frame(fpip->editp, t);
    SendMessageA(fp->hwnd, WM_COMMAND, ID_STOP, 0);
    show_value(fp, value);
    return TRUE;
}
