#include "navigate.h"

namespace {

struct button {
    const char *caption;
    int id;
    int left;
};
constexpr button BUTTONS[] = {{"next", ID_NEXT, 10}, {"prev", ID_PREV, 80}, {"stop", ID_STOP, 150}};
constexpr DWORD BUTTON_STYLE = WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON;  // 0x50000001
constexpr int BUTTON_TOP = 86, BUTTON_WIDTH = 60, BUTTON_HEIGHT = 20;

void create_buttons(HWND hwnd, FILTER *fp) {
    for (const button &b : BUTTONS)
        CreateWindowExA(0, "BUTTON", b.caption, BUTTON_STYLE, b.left, BUTTON_TOP, BUTTON_WIDTH,
                        BUTTON_HEIGHT, hwnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(b.id)),
                        fp->dll_hinst, nullptr);
}

// Takes the keyboard focus off the clicked button and gives it to the settings window.
void reset_focus(HWND hwnd) {
    SetFocus(nullptr);
    SetFocus(hwnd);
}

// A message the plug-in does not use: it cancels any scan and, with the
// send-events check box on, goes on unchanged to the host's main window.
BOOL pass_on(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, FILTER *fp) {
    scan_flag = 0;
    if (fp->check[0]) SendMessageA(GetWindow(hwnd, GW_OWNER), message, wparam, lparam);
    return FALSE;
}

BOOL key_up(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, FILTER *fp) {
    if (wparam == VK_DOWN && fp->exfunc->is_filter_active(fp)) return FALSE;
    return pass_on(hwnd, message, wparam, lparam, fp);
}

BOOL key_down(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void *editp, FILTER *fp) {
    if (!fp->exfunc->is_filter_active(fp)) {
        key_up(hwnd, message, wparam, lparam, fp);
        return FALSE;
    }
    switch (wparam) {
    case VK_DOWN:
        if (scan_flag == 1) return FALSE;  // auto-repeat during a scan
        scan_flag = 1;
        return TRUE;
    case VK_UP:
        scan_flag = 0;
        history_step_back(editp, fp);
        return TRUE;
    default:
        return pass_on(hwnd, message, wparam, lparam, fp);
    }
}

BOOL command(HWND hwnd, WPARAM wparam, void *editp, FILTER *fp) {
    if (HIWORD(wparam) != 0) return FALSE;
    EXFUNC *host = fp->exfunc;
    switch (LOWORD(wparam)) {
    case ID_NEXT:
        if (scan_flag == 1) return FALSE;
        if (host->is_filter_active(fp)) scan_flag = 1;
        break;
    case ID_PREV:
        if (host->is_filter_active(fp)) {
            scan_flag = 0;
            history_step_back(editp, fp);
        }
        break;
    case ID_STOP:
        scan_flag = 0;
        break;
    default:
        return FALSE;
    }
    reset_focus(hwnd);
    return host->is_filter_active(fp);
}

}  // namespace

// The settings window's callback. True asks the host to re-render the current
// frame, which is how a scan starts: the frame callback finds scan_flag at 1.
BOOL __cdecl filter_wndproc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void *editp,
                            FILTER *fp) {
    switch (message) {
    case WM_FILTER_INIT:
        create_buttons(hwnd, fp);
        return FALSE;
    case WM_ACTIVATE:
        if (wparam == 0) scan_flag = 0;
        return FALSE;
    case WM_KEYDOWN:
        return key_down(hwnd, message, wparam, lparam, editp, fp);
    case WM_KEYUP:
        return key_up(hwnd, message, wparam, lparam, fp);
    case WM_MOUSEWHEEL:
        return pass_on(hwnd, message, wparam, lparam, fp);
    case WM_COMMAND:
        return command(hwnd, wparam, editp, fp);
    default:
        return FALSE;
    }
}
