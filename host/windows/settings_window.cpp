#include "host/windows/settings_window.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "host/system/errors.h"
#include "host/windows/window_class.h"

namespace {

constexpr char SETTINGS_CLASS[] = "VelthaneHostSettings";
constexpr DWORD SETTINGS_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr int CONTROL_ROW = 26;  // height of one slider or check box row

// The sliders' window class, from comctl32 loaded when the first settings
// window is made rather than with the program: under Wine, comctl32's start
// opens the thread's desktop, and at the program's start that is the shared
// default one, whose window server (explorer.exe) Wine would start for
// nothing, before the host moves to a desktop of its own (host.cpp).
void register_slider_class() {
    static const bool registered = [] {
        HMODULE comctl32 = LoadLibraryA("comctl32.dll");
        using Init = BOOL(WINAPI *)(const INITCOMMONCONTROLSEX *);
        const auto init = comctl32 ? reinterpret_cast<Init>(reinterpret_cast<void *>(
                                         GetProcAddress(comctl32, "InitCommonControlsEx")))
                                   : nullptr;
        const INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
        return init && init(&icc);
    }();
    if (!registered) throw HostError("cannot register the sliders' window class (comctl32.dll)");
}

}  // namespace

SettingsWindow::SettingsWindow(const FILTER &fp, HWND owner, int *track, int *check, bool keep_title,
                               Owner &session)
    : fp_(fp), track_(track), check_(check), keep_title_(keep_title), session_(session) {
    register_slider_class();
    register_window_class(SETTINGS_CLASS, proc);
    // The client area the filter asks for, with the window's borders around it.
    RECT frame{0, 0, fp.x, fp.y};
    AdjustWindowRectEx(&frame, SETTINGS_STYLE, FALSE, 0);
    // The window procedure learns its SettingsWindow from WM_NCCREATE, the
    // first message, through lpCreateParams.
    if (!CreateWindowExA(0, SETTINGS_CLASS, fp.name ? fp.name : "", SETTINGS_STYLE, CW_USEDEFAULT,
                         CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, owner,
                         nullptr, GetModuleHandleA(nullptr), this))
        throw HostError("cannot create the settings window");
    create_controls();
}

SettingsWindow::~SettingsWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
}

void SettingsWindow::create_controls() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    int top = 8;
    for (int i = 0; i < fp_.track_n; ++i, top += CONTROL_ROW) {
        CreateWindowExA(0, "STATIC", fp_.track_name[i], WS_CHILD | WS_VISIBLE, 8, top + 3, 56, 18,
                        hwnd_, nullptr, instance, nullptr);
        HWND bar = CreateWindowExA(0, TRACKBAR_CLASSA, "", WS_CHILD | WS_VISIBLE | TBS_NOTICKS, 64,
                                   top, 200, 24, hwnd_,
                                   reinterpret_cast<HMENU>(INT_PTR(ID_TRACK_FIRST + i)), instance,
                                   nullptr);
        SendMessageA(bar, TBM_SETRANGEMIN, FALSE, fp_.track_s[i]);
        SendMessageA(bar, TBM_SETRANGEMAX, FALSE, fp_.track_e[i]);
        SendMessageA(bar, TBM_SETPOS, TRUE, track_[i]);
        CreateWindowExA(0, "STATIC", std::to_string(track_[i]).c_str(), WS_CHILD | WS_VISIBLE, 268,
                        top + 3, 44, 18, hwnd_,
                        reinterpret_cast<HMENU>(INT_PTR(ID_TRACK_FIRST + 50 + i)), instance, nullptr);
    }
    for (int i = 0; i < fp_.check_n; ++i, top += CONTROL_ROW) {
        HWND box = CreateWindowExA(0, "BUTTON", fp_.check_name[i],
                                   WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 8, top, 240, 20,
                                   hwnd_, reinterpret_cast<HMENU>(INT_PTR(ID_CHECK_FIRST + i)),
                                   instance, nullptr);
        SendMessageA(box, BM_SETCHECK, check_[i] ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

LRESULT CALLBACK SettingsWindow::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto *window = static_cast<SettingsWindow *>(reinterpret_cast<CREATESTRUCTA *>(lparam)->lpCreateParams);
        window->hwnd_ = hwnd;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
        window->session_.settings_created(hwnd);  // before any message reaches the plug-in
    }
    auto *window = reinterpret_cast<SettingsWindow *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!window) return DefWindowProcA(hwnd, message, wparam, lparam);
    return window->on_message(hwnd, message, wparam, lparam);
}

LRESULT SettingsWindow::on_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    BOOL redraw = session_.settings_message(hwnd, message, wparam, lparam);

    // The host's own handling of its controls and of the window.
    switch (message) {
    case WM_SETTEXT:
        session_.title_set(lparam ? reinterpret_cast<const char *>(lparam) : "");
        break;
    case WM_HSCROLL:
        if (lparam) {
            int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam)) - ID_TRACK_FIRST;
            if (id >= 0 && id < fp_.track_n) {
                track_[id] = int(SendMessageA(reinterpret_cast<HWND>(lparam), TBM_GETPOS, 0, 0));
                SetDlgItemTextA(hwnd, ID_TRACK_FIRST + 50 + id, std::to_string(track_[id]).c_str());
                redraw = TRUE;
            }
        }
        break;
    case WM_COMMAND: {
        int id = LOWORD(wparam) - ID_CHECK_FIRST;
        if (HIWORD(wparam) == BN_CLICKED && id >= 0 && id < fp_.check_n && lparam) {
            check_[id] = SendMessageA(reinterpret_cast<HWND>(lparam), BM_GETCHECK, 0, 0) == BST_CHECKED;
            redraw = TRUE;
        }
        break;
    }
    case WM_CLOSE:  // closing the settings window hides it, as in the editor
        ShowWindow(hwnd, SW_HIDE);
        return 0;
    }
    // Nobody sees a private desktop, so there the host keeps the title itself
    // and answers for it. Handing it to the window manager costs, under Wine,
    // a caption repaint, a frame change and a notice to the desktop: about
    // 0.2 ms a title, and 0.5 ms after a 1080p frame's worth of reads, every
    // 16 frames of a scan.
    LRESULT result;
    if (keep_title_ && message == WM_SETTEXT) {
        kept_title_ = lparam ? reinterpret_cast<const char *>(lparam) : "";
        result = TRUE;
    } else if (kept_title_ && message == WM_GETTEXTLENGTH) {
        result = LRESULT(kept_title_->size());
    } else if (kept_title_ && message == WM_GETTEXT) {
        // As DefWindowProcA: at most wparam - 1 bytes and a terminating zero.
        const size_t n = wparam > 0 ? std::min(kept_title_->size(), size_t(wparam) - 1) : 0;
        if (wparam > 0 && lparam) {
            std::memcpy(reinterpret_cast<char *>(lparam), kept_title_->data(), n);
            reinterpret_cast<char *>(lparam)[n] = 0;
        }
        result = LRESULT(wparam > 0 && lparam ? n : 0);
    } else {
        result = DefWindowProcA(hwnd, message, wparam, lparam);
    }
    session_.settings_message_done(redraw);
    return result;
}

void SettingsWindow::set_track(int i, int value) {
    HWND bar = GetDlgItem(hwnd_, ID_TRACK_FIRST + i);
    SendMessageA(bar, TBM_SETPOS, TRUE, value);
    // The trackbar tells its parent as a drag by the user would.
    SendMessageA(hwnd_, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(bar));
}

void SettingsWindow::set_check(int i, bool on) {
    HWND box = GetDlgItem(hwnd_, ID_CHECK_FIRST + i);
    if ((SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED) != on) SendMessageA(box, BM_CLICK, 0, 0);
}

LRESULT SettingsWindow::press_key(UINT vk) { return SendMessageA(hwnd_, WM_KEYDOWN, vk, 1); }

LRESULT SettingsWindow::release_key(UINT vk) {
    return SendMessageA(hwnd_, WM_KEYUP, vk, LPARAM(0xC0000001u));
}

void SettingsWindow::click(int control_id) {
    SendMessageA(GetDlgItem(hwnd_, control_id), BM_CLICK, 0, 0);
}

std::string SettingsWindow::title() const {
    char text[512];
    int n = GetWindowTextA(hwnd_, text, sizeof text);
    return std::string(text, std::max(n, 0));
}
