// The stand-in host: loads velthane.auf, shows a clip through it and drives it
// with real window messages, as the editor would. One Host is one editing
// session: the module and the editor's functions it is given, a main window,
// the filter's settings window (host/windows/settings_window.h), the images it is
// handed (host/session/frame_source.h), and when func_proc runs.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/clips/clip.h"
#include "host/session/frame_source.h"
#include "host/session/host_record.h"
#include "host/system/errors.h"
#include "host/windows/main_window.h"
#include "host/windows/settings_window.h"
#include "host/system/text.h"
#include "plugin/filter.h"

struct HostOptions {
    std::string module_path;  // empty: velthane.auf beside the program
    int pitch = 0;            // row pitch in pixels handed to the plug-in; 0: the clip's width
    // Windows on a desktop of this process's own, so that other programs
    // becoming active cannot deactivate the settings window (which ends a
    // scan). Off for a session a user should see.
    bool own_desktop = true;
    // Each image handed to the plug-in in memory of its own that ends right
    // after the w pixels of row h - 1, where a page follows that may not be
    // read. The image is read-only, and every whole page of it that holds none
    // of the pixels of rows 1 .. h - 1 (row 0, wide padding) may not be read
    // at all: a read or write the plug-in must not make faults at once. For tests.
    bool guarded_images = false;
    // Frames read ahead on worker threads while the plug-in measures; 0 reads
    // every frame on the window thread when it is asked for.
    int read_ahead = READ_AHEAD_AUTO;
    // At the end of the session, where the time went, on standard error.
    bool timings = false;
    // Every call between host and plug-in kept in record(), for tests. The
    // commands turn it off: it grows with every frame shown.
    bool record = true;
};

class Host : private SettingsWindow::Owner, private MainWindow::Owner {
public:
    explicit Host(std::unique_ptr<Clip> clip, HostOptions options = {});
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    const FILTER_DLL &descriptor() const { return *descriptor_; }
    FILTER &filter() { return bound_.fp; }
    Clip &clip() { return *clip_; }
    HWND main_window() const { return main_->hwnd(); }
    MainWindow &main_view() { return *main_; }
    HWND settings_window() const { return settings_hwnd_; }
    HMODULE module() const { return module_; }
    // Frames known so far: final for every clip but a stream read in one
    // pass, whose count grows as it arrives (has_frame).
    int frame_count() const { return clip_->frame_count(); }
    // Whether the clip has frame n; for a stream read in one pass, waits
    // (pumping nothing) until frame n has arrived or the stream has ended.
    bool has_frame(int n) { return frames_->has_frame(n); }
    int current_frame() const { return current_; }
    int pitch() const { return pitch_; }

    // Makes frame n current (clamped to the clip) and renders it.
    void show_frame(int n);
    // Renders the current frame now, or once the running callback returns.
    void render();
    // func_proc's result for the last render; true when the filter is off and nothing ran.
    bool last_result() const { return last_result_; }

    // What a user does in the settings window.
    void set_track(int i, int value) { settings_->set_track(i, value); }
    void set_check(int i, bool on) { settings_->set_check(i, on); }
    void set_filter_active(bool on);  // the editor's switch for this filter
    LRESULT press_key(UINT vk) { return settings_->press_key(vk); }
    LRESULT release_key(UINT vk) { return settings_->release_key(vk); }
    void click(int control_id) { settings_->click(control_id); }
    // Dispatches every queued message of this thread; false once WM_QUIT was seen.
    bool pump();
    // The exit code of the WM_QUIT that pump saw, or -1.
    int quit_code() const { return quit_code_; }

    // A frame the clip could not read while the plug-in was running: the fetch
    // answered "no image" instead of throwing through the plug-in's frames.
    // Throws that ClipError, once the callbacks have returned, if there was
    // one; throws PluginFault if the plug-in wrote to an image.
    void check_reads() const;

    // The settings window's title: code page 932 bytes as GetWindowTextA gives them.
    std::string title() const { return settings_->title(); }

    HostHooks hooks;
    const HostRecord &record() const { return record_; }
    void clear_record() { record_ = {}; }

    // Frame n's image as the plug-in is handed it, rows pitch() pixels apart:
    // for the frame rendered last and the one before it, valid until the next
    // render (the main window's picture is then that frame's).
    const PIXEL_YC *image(int n) { return frames_->image(n, FrameSource::Use::shown); }

    // Frame n's image, just given by image(n), kept as it is until released,
    // from any thread (FrameSource::hold).
    const PIXEL_YC *hold_image(int n) { return frames_->hold(n); }
    void release_image(const PIXEL_YC *image) { frames_->release(image); }
    int most_held_images() const { return frames_->most_held(); }

private:
    struct BoundFilter {
        FILTER fp;  // first, so the plug-in's fp leads back to its host
        Host *host;
    };

    static Host &of(FILTER *fp) { return *reinterpret_cast<BoundFilter *>(fp)->host; }
    static Host &of_editp(void *editp) { return *static_cast<Host *>(editp); }

    // The editor's functions handed to the plug-in.
    static BOOL __cdecl is_saving(void *editp);
    static BOOL __cdecl set_ycp_filtering_cache_size(FILTER *fp, int w, int h, int d, int flag);
    static PIXEL_YC *__cdecl get_ycp_filtering_cache_ex(FILTER *fp, void *editp, int n, int *w,
                                                          int *h);
    static int __cdecl get_frame(void *editp);
    static int __cdecl set_frame(void *editp, int n);
    static BOOL __cdecl is_filter_active(FILTER *fp);
    static BOOL __cdecl is_filter_window_disp(FILTER *fp);

    // The settings window's messages (SettingsWindow::Owner).
    void settings_created(HWND hwnd) override;
    BOOL settings_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
    void title_set(const std::string &title) override;
    void settings_message_done(bool render) override;

    // What the main window asks (MainWindow::Owner).
    int shown_frame() const override { return current_; }
    int known_frames() const override { return frame_count(); }
    std::string shown_title() const override { return title(); }
    void read_picture(int n, FramePicture &picture) override;
    bool plugin_has_input() const override { return plugin_has_input_; }
    void passed_on(UINT message, WPARAM wparam, LPARAM lparam) override;
    void go_to(int n) override { show_frame(n); }

    void load_module(const std::string &path);
    void create_windows();
    BOOL call_wndproc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void flush_renders();
    void render_now();
    int told_frame_count() const;
    void print_timings() const;

    std::unique_ptr<Clip> clip_;
    int pitch_;
    HMODULE module_ = nullptr;
    const FILTER_DLL *descriptor_ = nullptr;
    BoundFilter bound_{};
    EXFUNC exfunc_{};
    std::vector<int> track_, check_;
    std::unique_ptr<MainWindow> main_;
    HWND settings_hwnd_ = nullptr;  // from its first message on
    std::unique_ptr<SettingsWindow> settings_;
    std::unique_ptr<FrameSource> frames_;

    int current_ = 0;
    bool active_ = true;
    bool cache_enabled_ = false;
    bool last_result_ = true;
    int callback_depth_ = 0;  // plug-in callbacks running now (func_proc or func_WndProc)
    bool in_proc_ = false;
    bool render_pending_ = false;
    int quit_code_ = -1;
    std::string read_error_;
    std::string write_error_;  // the first write of the plug-in to an image
    bool own_desktop_ = true;

    HostRecord record_;
    bool recording_ = true;

    // Where the time goes (HostOptions::timings), in nanoseconds.
    bool timings_ = false;
    std::chrono::steady_clock::time_point started_;
    std::int64_t proc_ns_ = 0, fetch_ns_ = 0;
    int outer_renders_ = 0;

    bool plugin_has_input_ = false;  // func_WndProc is handling a key or wheel message
};

// The value a title of the plug-in's (measure/title.h) shows after "縞:", if it shows one.
bool title_value(const std::string &title, int &value);
