#include "host/host.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/error_text.h"
#include "host/main_window.h"

namespace {

constexpr char MAIN_CLASS[] = "VelthaneHostMain";
constexpr char SETTINGS_CLASS[] = "VelthaneHostSettings";
constexpr DWORD SETTINGS_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr int CONTROL_ROW = 26;  // height of one slider or check box row

// The Host whose settings window is being created: messages reach the window
// procedure before CreateWindowExA returns its handle.
Host *creating_host = nullptr;

std::string module_beside_program() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    size_t slash = s.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : s.substr(0, slash + 1)) + "velthane.auf";
}

// Poison for the pixels between w and the pitch: a plug-in that read them would
// see extremes and measure something else.
constexpr PIXEL_YC PADDING = {32767, -32768, 32767};

// The first time, moves this thread to a desktop of its own. Activation is
// per desktop: on a shared one, any program that comes to the front (another
// test, another scan) sends the settings window WM_ACTIVATE with wparam 0.
void use_own_desktop() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string name = "velthane-" + std::to_string(GetCurrentProcessId());
    HDESK desktop = CreateDesktopA(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!desktop || !SetThreadDesktop(desktop))
        throw HostError("cannot create a desktop for the host's windows (" +
                        error_text(GetLastError()) + ")");
}

}  // namespace

Host::Host(std::unique_ptr<Clip> clip, HostOptions options)
    : clip_(std::move(clip)), pitch_(options.pitch > 0 ? options.pitch : clip_->width()),
      guarded_(options.guarded_images), own_desktop_(options.own_desktop) {
    if (pitch_ < clip_->width()) throw HostError("the pitch is smaller than the clip's width");
    if (own_desktop_) use_own_desktop();
    load_module(options.module_path.empty() ? module_beside_program() : options.module_path);
    create_windows();
}

Host::~Host() {
    if (settings_) DestroyWindow(settings_);
    if (main_) DestroyWindow(main_);
    if (module_) FreeLibrary(module_);
}

void Host::load_module(const std::string &path) {
    module_ = LoadLibraryW(utf8_to_wide(module_file(path)).c_str());
    if (!module_) throw HostError(path + ": cannot load the plug-in (" + module_load_error(path) + ")");
    auto get_filter_table =
        reinterpret_cast<GET_FILTER_TABLE>(reinterpret_cast<void *>(GetProcAddress(module_, "GetFilterTable")));
    if (!get_filter_table) throw HostError(path + ": the module does not export GetFilterTable");
    descriptor_ = get_filter_table();
    if (!descriptor_) throw HostError(path + ": GetFilterTable returned no filter");

    bound_.fp = *descriptor_;
    bound_.host = this;
    FILTER &fp = bound_.fp;
    track_.assign(fp.track_default, fp.track_default + std::max(fp.track_n, 0));
    check_.assign(fp.check_default, fp.check_default + std::max(fp.check_n, 0));
    // Never hand the plug-in a null array, even when it declares no controls.
    track_.resize(std::max<size_t>(track_.size(), 1));
    check_.resize(std::max<size_t>(check_.size(), 1));
    exfunc_ = {is_saving,  set_ycp_filtering_cache_size, get_ycp_filtering_cache_ex,
               get_frame,  set_frame,                    is_filter_active,
               is_filter_window_disp};
    fp.track = track_.data();
    fp.check = check_.data();
    fp.exfunc = &exfunc_;
    fp.dll_hinst = module_;
}

void Host::create_windows() {
    static bool registered = false;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!registered) {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
        InitCommonControlsEx(&icc);
        WNDCLASSA wc{};
        wc.hInstance = instance;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpfnWndProc = main_proc;
        wc.lpszClassName = MAIN_CLASS;
        RegisterClassA(&wc);
        wc.lpfnWndProc = settings_proc;
        wc.lpszClassName = SETTINGS_CLASS;
        RegisterClassA(&wc);
        registered = true;
    }

    main_ = CreateWindowExA(0, MAIN_CLASS, "velthane", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, 640, 480, nullptr, nullptr, instance, nullptr);
    if (!main_) throw HostError("cannot create the main window");
    SetWindowLongPtrA(main_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    const FILTER &fp = bound_.fp;
    RECT frame{0, 0, fp.x, fp.y};
    AdjustWindowRectEx(&frame, SETTINGS_STYLE, FALSE, 0);
    creating_host = this;
    settings_ = CreateWindowExA(0, SETTINGS_CLASS, fp.name ? fp.name : "", SETTINGS_STYLE,
                                CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                                frame.bottom - frame.top, main_, nullptr, instance, nullptr);
    creating_host = nullptr;
    if (!settings_) throw HostError("cannot create the settings window");
    create_controls();

    ShowWindow(main_, SW_SHOW);
    ShowWindow(settings_, SW_SHOW);
    // Right after creating the window, as the editor does.
    if (call_wndproc(settings_, WM_FILTER_INIT, 0, 0)) request_render();
}

void Host::create_controls() {
    const FILTER &fp = bound_.fp;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    int top = 8;
    for (int i = 0; i < fp.track_n; ++i, top += CONTROL_ROW) {
        CreateWindowExA(0, "STATIC", fp.track_name[i], WS_CHILD | WS_VISIBLE, 8, top + 3, 56, 18,
                        settings_, nullptr, instance, nullptr);
        HWND bar = CreateWindowExA(0, TRACKBAR_CLASSA, "", WS_CHILD | WS_VISIBLE | TBS_NOTICKS, 64,
                                   top, 200, 24, settings_,
                                   reinterpret_cast<HMENU>(INT_PTR(ID_TRACK_FIRST + i)), instance,
                                   nullptr);
        SendMessageA(bar, TBM_SETRANGEMIN, FALSE, fp.track_s[i]);
        SendMessageA(bar, TBM_SETRANGEMAX, FALSE, fp.track_e[i]);
        SendMessageA(bar, TBM_SETPOS, TRUE, track_[i]);
        CreateWindowExA(0, "STATIC", std::to_string(track_[i]).c_str(), WS_CHILD | WS_VISIBLE, 268,
                        top + 3, 44, 18, settings_,
                        reinterpret_cast<HMENU>(INT_PTR(ID_TRACK_FIRST + 50 + i)), instance, nullptr);
    }
    for (int i = 0; i < fp.check_n; ++i, top += CONTROL_ROW) {
        HWND box = CreateWindowExA(0, "BUTTON", fp.check_name[i],
                                   WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 8, top, 240, 20,
                                   settings_, reinterpret_cast<HMENU>(INT_PTR(ID_CHECK_FIRST + i)),
                                   instance, nullptr);
        SendMessageA(box, BM_SETCHECK, check_[i] ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

// Memory of its own for one image of guarded_images: reserved so that the
// image ends where a page that may not be read begins.
struct Host::GuardedImage {
    char *base = nullptr;
    PIXEL_YC *pixels = nullptr;
    size_t size = 0;  // pixels

    explicit GuardedImage(size_t n) : size(n) {
        const size_t bytes = n * sizeof(PIXEL_YC), used = round_up(bytes);
        base = static_cast<char *>(
            VirtualAlloc(nullptr, used + page(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old;
        if (!base || !VirtualProtect(base + used, page(), PAGE_NOACCESS, &old)) {
            if (base) VirtualFree(base, 0, MEM_RELEASE);
            throw std::bad_alloc();
        }
        pixels = reinterpret_cast<PIXEL_YC *>(base + used - bytes);
    }
    ~GuardedImage() { VirtualFree(base, 0, MEM_RELEASE); }
    GuardedImage(const GuardedImage &) = delete;
    GuardedImage &operator=(const GuardedImage &) = delete;

    // Once laid out: read-only, and no access at all to each whole page that
    // holds none of the w pixels of rows 1 .. h - 1, which are all a plug-in
    // may read.
    void protect(int h, int pitch, int w) {
        char *begin = reinterpret_cast<char *>(pixels), *end = begin + size * sizeof(PIXEL_YC);
        DWORD old;
        char *first_page = base + (begin - base) / page() * page();
        if (end > first_page) VirtualProtect(first_page, end - first_page, PAGE_READONLY, &old);
        const size_t row = size_t(pitch) * sizeof(PIXEL_YC), used = size_t(w) * sizeof(PIXEL_YC);
        // Gaps between the pixels a plug-in may read: before row 1, then after each row's w pixels.
        auto no_access = [&](char *from, char *to) {
            char *lo = from == begin ? first_page : base + round_up(from - base);
            char *hi = base + (to - base) / page() * page();
            if (lo < hi) VirtualProtect(lo, hi - lo, PAGE_NOACCESS, &old);
        };
        if (h < 2 || w <= 0) {
            no_access(begin, end);
            return;
        }
        no_access(begin, begin + row);
        for (int r = 1; r + 1 < h; ++r)
            if (row - used >= page()) no_access(begin + r * row + used, begin + (r + 1) * row);
    }

    static size_t page() {
        static const size_t size = [] {
            SYSTEM_INFO info;
            GetSystemInfo(&info);
            return size_t(info.dwPageSize);
        }();
        return size;
    }
    static size_t round_up(size_t bytes) { return (bytes + page() - 1) / page() * page(); }
};

// ---- rendering ------------------------------------------------------------

void Host::show_frame(int n) {
    current_ = std::clamp(n, 0, std::max(frame_count() - 1, 0));
    main_changed(true);
    render();
}

void Host::render() { request_render(); }

// Renders now when no plug-in callback is running, otherwise once the
// outermost one has returned; requests made meanwhile become one render.
void Host::request_render() {
    render_pending_ = true;
    if (callback_depth_ == 0) flush_renders();
}

void Host::flush_renders() {
    while (render_pending_ && callback_depth_ == 0) {
        render_pending_ = false;
        render_now();
    }
}

void Host::render_now() {
    FILTER &fp = bound_.fp;
    if (!active_ || !fp.func_proc || frame_count() == 0) {
        last_result_ = true;
        return;
    }
    const size_t size = image_size();
    PIXEL_YC *edit = nullptr;
    try {
        if (guarded_) {
            // Read-only: a write to it faults, so no copy is kept to compare with.
            guarded_edit_.reset();
            guarded_edit_ = guarded_image(current_);
            edit = guarded_edit_->pixels;
        } else {
            edit_image_.resize(size);
            lay_out(current_, edit_image_.data(), size);
            source_image_ = edit_image_;
            edit = edit_image_.data();
        }
    } catch (const ClipError &e) {
        read_error_ = e.what();
        last_result_ = false;
        return;
    } catch (const std::bad_alloc &) {
        read_error_ = "frame " + std::to_string(current_) + ": no memory for its image";
        last_result_ = false;
        return;
    }

    FILTER_PROC_INFO fpip{hooks.null_edit ? nullptr : edit, clip_->width(), clip_->height(), pitch_,
                          current_,           told_frame_count(),  this};
    ++record_.renders;
    if (in_proc_) ++record_.reentered;
    const bool outer_in_proc = in_proc_;
    in_proc_ = true;
    ++callback_depth_;
    if (hooks.on_render) hooks.on_render(fpip.frame);
    last_result_ = fp.func_proc(&fp, &fpip) != FALSE;
    in_proc_ = outer_in_proc;
    record_.render_calls.push_back({fpip.frame, last_result_});
    if (hooks.on_rendered) hooks.on_rendered(record_.render_calls.back());
    --callback_depth_;
    if (!guarded_ &&
        std::memcmp(edit_image_.data(), source_image_.data(), size * sizeof(PIXEL_YC)) != 0)
        ++record_.image_writes;
}

// Never empty, so that even an image of no rows has an address.
size_t Host::image_size() const { return std::max<size_t>(size_t(pitch_) * clip_->height(), 1); }

int Host::told_frame_count() const { return hooks.frame_n >= 0 ? hooks.frame_n : frame_count(); }

void Host::lay_out(int n, PIXEL_YC *image, size_t size) {
    std::fill_n(image, size, PADDING);
    clip_->read_frame(n, image, pitch_);
}

// Ends right after the w pixels of row h - 1, the last a plug-in may read.
std::unique_ptr<Host::GuardedImage> Host::guarded_image(int n) {
    const int h = clip_->height(), w = clip_->width();
    auto image = std::make_unique<GuardedImage>(h > 0 ? size_t(h - 1) * pitch_ + w : 0);
    lay_out(n, image->pixels, image->size);
    image->protect(h, pitch_, w);
    return image;
}

// A small cache of laid-out frames: a scan holds two images at once and the
// frame callback one more, so a few slots keep every live pointer valid.
PIXEL_YC *Host::cached_image(int n) {
    // A clip that holds its frames in memory in the plug-in's layout is served
    // in place; the plug-in only reads images.
    if (pitch_ == clip_->width() && !guarded_)
        if (const PIXEL_YC *frame = clip_->resident_frame(n)) return const_cast<PIXEL_YC *>(frame);
    constexpr size_t SLOTS = 8;
    const size_t size = image_size();
    if (cache_.size() < SLOTS) cache_.resize(SLOTS);
    CachedFrame *slot = nullptr;
    for (CachedFrame &c : cache_)
        if (c.frame == n && (guarded_ ? c.guarded != nullptr : c.image.size() == size)) slot = &c;
    if (!slot) {
        slot = &*std::min_element(cache_.begin(), cache_.end(),
                                  [](const CachedFrame &a, const CachedFrame &b) {
                                      return a.used < b.used;
                                  });
        slot->frame = -1;
        if (guarded_) {
            slot->guarded.reset();  // before the next one is allocated
            slot->guarded = guarded_image(n);
        } else {
            slot->image.resize(size);
            lay_out(n, slot->image.data(), size);
        }
        slot->frame = n;
    }
    slot->used = ++cache_clock_;
    return guarded_ ? slot->guarded->pixels : slot->image.data();
}

// ---- the editor's functions ----------------------------------------------

BOOL __cdecl Host::is_saving(void *editp) { return of_editp(editp).hooks.saving; }

BOOL __cdecl Host::set_ycp_filtering_cache_size(FILTER *fp, int, int, int, int) {
    Host &host = of(fp);
    ++host.record_.cache_size_calls;
    host.cache_enabled_ = !host.hooks.refuse_cache;
    return host.cache_enabled_;
}

PIXEL_YC *__cdecl Host::get_ycp_filtering_cache_ex(FILTER *fp, void *, int n, int *w, int *h) {
    Host &host = of(fp);
    host.record_.fetches.push_back(n);
    if (host.hooks.on_fetch) host.hooks.on_fetch(n);
    if (!host.cache_enabled_ || n < 0 || n >= std::min(host.frame_count(), host.told_frame_count()) ||
        host.hooks.missing.count(n))
        return nullptr;
    try {
        PIXEL_YC *image = host.cached_image(n);
        if (w) *w = host.clip_->width();
        if (h) *h = host.clip_->height();
        return image;
    } catch (const ClipError &e) {
        host.read_error_ = e.what();
        return nullptr;
    } catch (const std::bad_alloc &) {  // never through the plug-in's frames
        host.read_error_ = "frame " + std::to_string(n) + ": no memory for its image";
        return nullptr;
    }
}

int __cdecl Host::get_frame(void *editp) { return of_editp(editp).current_; }

int __cdecl Host::set_frame(void *editp, int n) {
    Host &host = of_editp(editp);
    host.record_.set_frame_calls.push_back(n);
    if (host.hooks.on_set_frame) host.hooks.on_set_frame(n);
    host.current_ = std::clamp(n, 0, std::max(host.frame_count() - 1, 0));
    host.main_changed(true);
    host.request_render();
    return host.current_;
}

BOOL __cdecl Host::is_filter_active(FILTER *fp) { return of(fp).active_; }

BOOL __cdecl Host::is_filter_window_disp(FILTER *fp) {
    return IsWindowVisible(of(fp).settings_) != FALSE;
}

// ---- windows ----------------------------------------------------------------

LRESULT CALLBACK Host::settings_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    Host *host = reinterpret_cast<Host *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!host && creating_host) {
        host = creating_host;
        host->settings_ = hwnd;
        host->bound_.fp.hwnd = hwnd;  // before any message reaches the plug-in
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
    }
    if (!host) return DefWindowProcA(hwnd, message, wparam, lparam);
    return host->on_settings_message(hwnd, message, wparam, lparam);
}

LRESULT Host::on_settings_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    FILTER &fp = bound_.fp;
    BOOL redraw = call_wndproc(hwnd, message, wparam, lparam);

    // The host's own handling of its controls and of the window.
    switch (message) {
    case WM_SETTEXT:
        record_.titles.emplace_back(lparam ? reinterpret_cast<const char *>(lparam) : "");
        if (hooks.on_title) hooks.on_title(record_.titles.back());
        main_changed(false);
        break;
    case WM_HSCROLL:
        if (lparam) {
            int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam)) - ID_TRACK_FIRST;
            if (id >= 0 && id < fp.track_n) {
                track_[id] = int(SendMessageA(reinterpret_cast<HWND>(lparam), TBM_GETPOS, 0, 0));
                SetDlgItemTextA(hwnd, ID_TRACK_FIRST + 50 + id, std::to_string(track_[id]).c_str());
                redraw = TRUE;
            }
        }
        break;
    case WM_COMMAND: {
        int id = LOWORD(wparam) - ID_CHECK_FIRST;
        if (HIWORD(wparam) == BN_CLICKED && id >= 0 && id < fp.check_n && lparam) {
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
    if (own_desktop_ && message == WM_SETTEXT) {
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
    if (redraw) request_render();
    else if (callback_depth_ == 0) flush_renders();
    return result;
}

BOOL Host::call_wndproc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    FILTER &fp = bound_.fp;
    if (!fp.func_WndProc) return FALSE;
    // What reaches the main window meanwhile is the plug-in passing this on.
    const bool outer_has_input = plugin_has_input_;
    plugin_has_input_ = message == WM_KEYDOWN || message == WM_KEYUP || message == WM_MOUSEWHEEL;
    ++callback_depth_;
    BOOL result = fp.func_WndProc(hwnd, message, wparam, lparam, this, &fp);
    --callback_depth_;
    plugin_has_input_ = outer_has_input;
    record_.window_calls.push_back({message, wparam, lparam, result});
    return result;
}

LRESULT CALLBACK Host::main_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    Host *host = reinterpret_cast<Host *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!host) return DefWindowProcA(hwnd, message, wparam, lparam);
    return host->on_main_message(hwnd, message, wparam, lparam);
}

LRESULT Host::on_main_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_MOUSEWHEEL:
        on_main_input(message, wparam, lparam);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        paint_main(dc, client);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:  // WM_PAINT covers every pixel
        return 1;
    case WM_SIZE:
        main_changed(true);
        return 0;
    case WM_CLOSE:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Keys and the wheel reach the main window when the plug-in passes them on, or
// when the user types in it. Typed ones go to the visible settings window
// first, as if typed there, so Down and Up scan and step back from either
// window and any other key ends a running scan. Keys then move through the
// clip as an editor's timeline would: once, whether the plug-in passed them
// back or, with its send-events check box off, kept them.
void Host::on_main_input(UINT message, WPARAM wparam, LPARAM lparam) {
    if (plugin_has_input_) {
        record_.passed.push_back({message, wparam, lparam});
        passed_back_ = true;
        if (message == WM_KEYDOWN) move_by_key(wparam);
        return;
    }
    bool passed_back = false;
    if (IsWindowVisible(settings_)) {
        const bool outer = passed_back_;
        passed_back_ = false;
        SendMessageA(settings_, message, wparam, lparam);
        passed_back = passed_back_;
        passed_back_ = outer;
    }
    if (!passed_back && message == WM_KEYDOWN) move_by_key(wparam);
}

void Host::move_by_key(WPARAM vk) {
    switch (vk) {
    case VK_LEFT: show_frame(current_ - 1); break;
    case VK_RIGHT: show_frame(current_ + 1); break;
    case VK_HOME: show_frame(0); break;
    case VK_END: show_frame(frame_count() - 1); break;
    }
}

// The main window repaints the frame and the status line, or only the status
// line; on a private desktop, which nobody sees, it paints nothing (a 1080p
// frame takes about 0.1 s under Wine).
void Host::main_changed(bool whole) {
    if (!main_ || own_desktop_) return;
    RECT client;
    GetClientRect(main_, &client);
    const RECT status = status_area(client);
    InvalidateRect(main_, whole ? nullptr : &status, FALSE);
}

// ---- what a user does --------------------------------------------------------

void Host::set_track(int i, int value) {
    HWND bar = GetDlgItem(settings_, ID_TRACK_FIRST + i);
    SendMessageA(bar, TBM_SETPOS, TRUE, value);
    // The trackbar tells its parent as a drag by the user would.
    SendMessageA(settings_, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(bar));
}

void Host::set_check(int i, bool on) {
    HWND box = GetDlgItem(settings_, ID_CHECK_FIRST + i);
    if ((SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED) != on) SendMessageA(box, BM_CLICK, 0, 0);
}

void Host::set_filter_active(bool on) {
    active_ = on;
    render();
}

LRESULT Host::press_key(UINT vk) { return SendMessageA(settings_, WM_KEYDOWN, vk, 1); }

LRESULT Host::release_key(UINT vk) {
    return SendMessageA(settings_, WM_KEYUP, vk, LPARAM(0xC0000001u));
}

void Host::click(int control_id) { SendMessageA(GetDlgItem(settings_, control_id), BM_CLICK, 0, 0); }

bool Host::pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quit_code_ = int(msg.wParam);
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return true;
}

void Host::check_reads() const {
    if (!read_error_.empty()) throw ClipError(read_error_);
}

std::string Host::title() const {
    char text[512];
    int n = GetWindowTextA(settings_, text, sizeof text);
    return std::string(text, std::max(n, 0));
}

// ---- titles ----------------------------------------------------------------

bool title_value(const std::string &title, int &value) {
    static const std::string marker = "\x8E\xC8:";  // 縞:
    size_t at = title.rfind(marker);
    if (at == std::string::npos) return false;
    const char *digits = title.c_str() + at + marker.size();
    char *end = nullptr;
    long v = std::strtol(digits, &end, 10);
    if (end == digits) return false;
    value = int(v);
    return true;
}
