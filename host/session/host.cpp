#include "host/session/host.h"

#include <commctrl.h>
#include <imm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/system/error_text.h"
#include "host/system/module_path.h"
#include "host/windows/own_desktop.h"
#include "measure/title.h"

namespace {

// The first time, moves this thread to a desktop of its own. Activation is
// per desktop: on a shared one, any program that comes to the front (another
// test, another scan) sends the settings window WM_ACTIVATE with wparam 0.
// The desktops are velthane-1, velthane-2, ...: each host takes the first that
// no running host holds (a named mutex, which goes with its process). Wine
// keeps a desktop, and the program that serves its windows, for about a
// second after its last user, and ./velthane keeps velthane-1 for minutes
// (velthane-desktop): a command takes that one over instead of waiting a
// fifth of a second for Wine to start a new one.
void use_own_desktop() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string name = "velthane-" + std::to_string(GetCurrentProcessId());
    for (int slot = 1; slot <= 256; ++slot) {
        HANDLE held = CreateMutexA(nullptr, FALSE, ("velthane-desktop-" + std::to_string(slot)).c_str());
        if (!held) break;  // not ours to take: a desktop of this process's own name
        if (GetLastError() != ERROR_ALREADY_EXISTS) {  // held until the process ends
            name = own_desktop_name(slot);
            break;
        }
        CloseHandle(held);
    }
    HDESK desktop = CreateDesktopA(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!desktop || !SetThreadDesktop(desktop))
        throw HostError("cannot create a desktop for the host's windows (" +
                        error_text(GetLastError()) + ")");
    // Nobody types into windows there: no input method for them. Under Wine,
    // the first window activated would start COM for one (ole32 and its
    // threads), about 10 ms of every command.
    ImmDisableIME(DWORD(-1));
}

}  // namespace

Host::Host(std::unique_ptr<Clip> clip, HostOptions options)
    : clip_(std::move(clip)), pitch_(options.pitch > 0 ? options.pitch : clip_->width()),
      own_desktop_(options.own_desktop) {
    if (pitch_ < clip_->width()) throw HostError("the pitch is smaller than the clip's width");
    // Every size below in 64 bits: an image the 32-bit host cannot hold is refused here.
    const std::int64_t pixels = std::int64_t(pitch_) * std::max(clip_->height(), 0);
    if (pixels > MAX_IMAGE_PIXELS)
        throw HostError(clip_->name() + ": an image of " + std::to_string(clip_->height()) +
                        " rows of pitch " + std::to_string(pitch_) + " is " + std::to_string(pixels) +
                        " pixels (" + std::to_string(pixels * std::int64_t(sizeof(PIXEL_YC))) +
                        " bytes); the host holds at most " + std::to_string(MAX_IMAGE_PIXELS) +
                        " pixels (" + std::to_string(MAX_IMAGE_PIXELS * std::int64_t(sizeof(PIXEL_YC))) +
                        " bytes) an image");
    timings_ = options.timings;
    recording_ = options.record;
    started_ = std::chrono::steady_clock::now();
    frames_ = FrameSource::open(*clip_, pitch_, options.guarded_images, options.read_ahead);
    if (own_desktop_) use_own_desktop();
    load_module(options.module_path.empty() ? module_beside_program() : options.module_path);
    create_windows();
}

Host::~Host() {
    if (timings_) print_timings();
    settings_.reset();
    main_.reset();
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
    main_ = std::make_unique<MainWindow>(clip_->width(), clip_->height(), !own_desktop_,
                                         static_cast<MainWindow::Owner &>(*this));
    settings_ = std::make_unique<SettingsWindow>(bound_.fp, main_->hwnd(), track_.data(), check_.data(),
                                                 own_desktop_, static_cast<SettingsWindow::Owner &>(*this));
    main_->route_keys_to(settings_->hwnd());
    // The settings window is the active one either way; where nobody sees the
    // windows, the main window is not activated first only to lose it at once.
    ShowWindow(main_->hwnd(), own_desktop_ ? SW_SHOWNA : SW_SHOW);
    ShowWindow(settings_->hwnd(), SW_SHOW);
    // Right after creating the window, as the editor does.
    if (call_wndproc(settings_->hwnd(), WM_FILTER_INIT, 0, 0)) render();
}

// ---- rendering ------------------------------------------------------------

void Host::show_frame(int n) {
    current_ = std::clamp(n, 0, std::max(frame_count() - 1, 0));
    main_->changed(true);
    render();
}

// Renders now when no plug-in callback is running, otherwise once the
// outermost one has returned; requests made meanwhile become one render.
void Host::render() {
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
    PIXEL_YC *edit = nullptr;
    try {
        // The plug-in reads it only, and its pages are read-only.
        edit = const_cast<PIXEL_YC *>(frames_->image(current_, FrameSource::Use::edit));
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
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t fetch_before = fetch_ns_;
    last_result_ = fp.func_proc(&fp, &fpip) != FALSE;
    if (!outer_in_proc) {
        // Inside a call made re-entered, the outer call's clock runs on.
        proc_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start).count() - (fetch_ns_ - fetch_before);
        ++outer_renders_;
    }
    in_proc_ = outer_in_proc;
    const RenderCall call{fpip.frame, last_result_};
    if (recording_) record_.render_calls.push_back(call);
    if (hooks.on_rendered) hooks.on_rendered(call);
    --callback_depth_;
    int written = -1;
    if (frames_->take_writes(written) > 0) {
        ++record_.image_writes;
        if (write_error_.empty())
            write_error_ = "frame " + std::to_string(current_) + ": the plug-in wrote to the image of frame " +
                           std::to_string(written) + ", which it may only read";
    }
}

// Per frame read: reading and converting it (the time inside the clip's
// reads, on whichever thread read it); measuring (the window thread's time
// inside func_proc less its image fetches); waiting (the window thread's time
// getting frames not yet read: reading them itself, or waiting for a worker);
// the rest of the session's wall time.
void Host::print_timings() const {
    const double wall = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - started_).count());
    const int read = frames_->frames_read();
    const double frames = double(std::max(read, 1)), wait = double(frames_->wait_ns()),
                 measure = double(proc_ns_);
    std::fprintf(stderr,
                 "timings: %d frames read on %d thread%s; a frame: read and convert %.3f ms, "
                 "measure %.3f ms, wait %.3f ms, rest %.3f ms; %d renders in %.3f s\n",
                 read, std::max(frames_->threads(), 1), frames_->threads() > 1 ? "s" : "",
                 double(frames_->read_ns()) / frames / 1e6,
                 measure / frames / 1e6, wait / frames / 1e6, (wall - measure - wait) / frames / 1e6,
                 outer_renders_, wall / 1e9);
    std::fflush(stderr);
}

int Host::told_frame_count() const { return hooks.frame_n >= 0 ? hooks.frame_n : frame_count(); }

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
    if (host.recording_) host.record_.fetches.push_back(n);
    if (host.hooks.on_fetch) host.hooks.on_fetch(n);
    if (!host.cache_enabled_ || n < 0 || n >= std::min(host.frame_count(), host.told_frame_count()) ||
        host.hooks.missing.count(n))
        return nullptr;
    const auto start = std::chrono::steady_clock::now();
    struct Timed {  // the time inside fetches, which measure does not count
        Host &host;
        std::chrono::steady_clock::time_point start;
        ~Timed() {
            host.fetch_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - start).count();
        }
    } timed{host, start};
    try {
        PIXEL_YC *image = const_cast<PIXEL_YC *>(host.frames_->image(n, FrameSource::Use::fetch));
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
    if (host.recording_) host.record_.set_frame_calls.push_back(n);
    if (host.hooks.on_set_frame) host.hooks.on_set_frame(n);
    host.current_ = std::clamp(n, 0, std::max(host.frame_count() - 1, 0));
    host.main_->changed(true);
    host.render();
    return host.current_;
}

BOOL __cdecl Host::is_filter_active(FILTER *fp) { return of(fp).active_; }

BOOL __cdecl Host::is_filter_window_disp(FILTER *fp) {
    return IsWindowVisible(of(fp).settings_window()) != FALSE;
}

// ---- windows ----------------------------------------------------------------

void Host::settings_created(HWND hwnd) {
    settings_hwnd_ = hwnd;
    bound_.fp.hwnd = hwnd;
}

BOOL Host::settings_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return call_wndproc(hwnd, message, wparam, lparam);
}

void Host::title_set(const std::string &title) {
    if (recording_) record_.titles.push_back(title);
    if (hooks.on_title) hooks.on_title(title);
    main_->changed(false);
}

void Host::settings_message_done(bool wants_render) {
    if (wants_render) render();
    else if (callback_depth_ == 0) flush_renders();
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
    if (recording_) record_.window_calls.push_back({message, wparam, lparam, result});
    return result;
}

// ---- what a user does --------------------------------------------------------

void Host::set_filter_active(bool on) {
    active_ = on;
    render();
}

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
    if (!write_error_.empty()) throw PluginFault(write_error_);
    if (!read_error_.empty()) throw ClipError(read_error_);
}

// ---- what the main window shows ------------------------------------------------

// From the pool's image of the frame; a guarded image's row 0 and padding may
// not be read, by the host either, so the frame is read again for it.
void Host::read_picture(int n, FramePicture &picture) {
    const int w = clip_->width(), h = clip_->height();
    if (frames_->guarded()) {
        std::vector<PIXEL_YC> frame(size_t(w) * h);
        clip_->read_frame(n, frame.data(), w);
        make_picture(picture, frame.data(), w, h, w);
    } else {
        make_picture(picture, frames_->image(n, FrameSource::Use::shown), w, h, pitch_);
    }
}

void Host::passed_on(UINT message, WPARAM wparam, LPARAM lparam) {
    if (recording_) record_.passed.push_back({message, wparam, lparam});
}

// ---- titles ----------------------------------------------------------------

bool title_value(const std::string &title, int &value) {
    const size_t at = title.rfind(TITLE_VALUE_MARK);
    if (at == std::string::npos) return false;
    const char *digits = title.c_str() + at + std::strlen(TITLE_VALUE_MARK);
    char *end = nullptr;
    long v = std::strtol(digits, &end, 10);
    if (end == digits) return false;
    value = int(v);
    return true;
}
