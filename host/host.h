// The stand-in host: loads velthane.auf, shows a clip through it and drives it
// with real window messages, as the editor would. One Host is one editing
// session: a main window, the filter's settings window and the module.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "host/clip.h"
#include "host/text.h"
#include "plugin/filter.h"

// The module or its windows could not be set up; what() is one line.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
};

// A message the plug-in passed on to the main window.
struct PassedMessage {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

// One call of func_WndProc and what it returned.
struct WindowCall {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    BOOL result;
};

// One call of func_proc: the frame rendered and the result.
struct RenderCall {
    int frame;
    bool result;
};

// What the tests can read back about a session.
struct HostRecord {
    int renders = 0;                     // calls of func_proc
    int reentered = 0;                   // calls of func_proc made while one was running
    int image_writes = 0;                // renders after which ycp_edit differed from the frame
    std::vector<int> set_frame_calls;    // arguments of set_frame, in order
    std::vector<int> fetches;            // frame numbers asked of get_ycp_filtering_cache_ex
    std::vector<std::string> titles;     // every title set on the settings window (code page 932)
    std::vector<PassedMessage> passed;   // key and wheel messages the plug-in passed on
    std::vector<RenderCall> render_calls;  // every call of func_proc, in order
    std::vector<WindowCall> window_calls;  // every call of func_WndProc, in the order they returned
    int cache_size_calls = 0;
};

// Test and tool hooks: how the host answers the plug-in.
struct HostHooks {
    bool saving = false;                    // is_saving's answer
    bool refuse_cache = false;              // set_ycp_filtering_cache_size fails
    std::set<int> missing;                  // frames whose image the cache does not have
    bool null_edit = false;                 // render with a null ycp_edit
    std::function<void(int frame)> on_fetch;  // runs inside each image fetch, before it answers
    std::function<void(const std::string &title)> on_title;  // runs as each title is set
    std::function<void(int frame)> on_render;                 // runs just before each call of func_proc
    std::function<void(const RenderCall &call)> on_rendered;  // runs as each call of func_proc returns
    std::function<void(int n)> on_set_frame;  // runs inside each set_frame, before the frame changes
    // When 0 or more, the frame count func_proc is told instead of the clip's;
    // the cache then has no image from that frame on.
    int frame_n = -1;
};

class Host {
public:
    explicit Host(std::unique_ptr<Clip> clip, HostOptions options = {});
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    const FILTER_DLL &descriptor() const { return *descriptor_; }
    FILTER &filter() { return bound_.fp; }
    Clip &clip() { return *clip_; }
    HWND main_window() const { return main_; }
    HWND settings_window() const { return settings_; }
    HMODULE module() const { return module_; }
    int frame_count() const { return clip_->frame_count(); }
    int current_frame() const { return current_; }
    int pitch() const { return pitch_; }

    // Makes frame n current (clamped to the clip) and renders it.
    void show_frame(int n);
    // Renders the current frame now, or once the running callback returns.
    void render();
    // func_proc's result for the last render; true when the filter is off and nothing ran.
    bool last_result() const { return last_result_; }

    // What a user does in the settings window.
    void set_track(int i, int value);  // moves slider i
    void set_check(int i, bool on);    // sets check box i by clicking it
    void set_filter_active(bool on);   // the editor's switch for this filter
    LRESULT press_key(UINT vk);        // WM_KEYDOWN to the settings window
    LRESULT release_key(UINT vk);      // WM_KEYUP to the settings window
    void click(int control_id);        // BM_CLICK on a control of the settings window
    // Dispatches every queued message of this thread; false once WM_QUIT was seen.
    bool pump();
    // The exit code of the WM_QUIT that pump saw, or -1.
    int quit_code() const { return quit_code_; }

    // A frame the clip could not read while the plug-in was running: the fetch
    // answered "no image" instead of throwing through the plug-in's frames.
    // Throws that ClipError, once the callbacks have returned, if there was one.
    void check_reads() const;

    // The settings window's title: code page 932 bytes as GetWindowTextA gives them.
    std::string title() const;

    // Draws what the main window shows for a client area of that size into dc:
    // the current frame scaled to fit and the status line (host/main_window.h).
    void paint_main(HDC dc, const RECT &client);
    // Where the main window shows the frame now, in its client coordinates.
    RECT picture_rect() const;

    HostHooks hooks;
    const HostRecord &record() const { return record_; }
    void clear_record() { record_ = {}; }

private:
    struct BoundFilter {
        FILTER fp;  // first, so the plug-in's fp leads back to its host
        Host *host;
    };
    struct GuardedImage;  // an image of guarded_images
    struct CachedFrame {
        int frame = -1;
        unsigned long long used = 0;
        std::vector<PIXEL_YC> image;
        std::unique_ptr<GuardedImage> guarded;  // instead of image, with guarded_images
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

    static LRESULT CALLBACK main_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK settings_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    void load_module(const std::string &path);
    void create_windows();
    void create_controls();
    LRESULT on_settings_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_main_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    BOOL call_wndproc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void on_main_input(UINT message, WPARAM wparam, LPARAM lparam);
    void move_by_key(WPARAM vk);
    void main_changed(bool whole);
    void update_picture();
    void request_render();
    void flush_renders();
    void render_now();
    PIXEL_YC *cached_image(int n);
    void lay_out(int n, PIXEL_YC *image, size_t size);
    size_t image_size() const;
    std::unique_ptr<GuardedImage> guarded_image(int n);
    int told_frame_count() const;

    std::unique_ptr<Clip> clip_;
    int pitch_;
    HMODULE module_ = nullptr;
    const FILTER_DLL *descriptor_ = nullptr;
    BoundFilter bound_{};
    EXFUNC exfunc_{};
    std::vector<int> track_, check_;
    HWND main_ = nullptr, settings_ = nullptr;

    int current_ = 0;
    bool active_ = true;
    bool cache_enabled_ = false;
    bool last_result_ = true;
    int callback_depth_ = 0;  // plug-in callbacks running now (func_proc or func_WndProc)
    bool in_proc_ = false;
    bool render_pending_ = false;
    int quit_code_ = -1;
    std::string read_error_;

    std::vector<PIXEL_YC> edit_image_, source_image_;
    bool guarded_ = false;
    bool own_desktop_ = true;
    // On a private desktop, the settings window's title once one has been set:
    // the host keeps it rather than the window manager (see on_settings_message).
    std::optional<std::string> kept_title_;
    std::unique_ptr<GuardedImage> guarded_edit_;  // the edit image, with guarded_images
    std::vector<CachedFrame> cache_;
    unsigned long long cache_clock_ = 0;

    HostRecord record_;

    // The main window's picture: frame picture_frame_ as 32-bit pixels, or why it could not be read.
    int picture_frame_ = -1;
    std::vector<std::uint32_t> picture_;
    std::string picture_error_;
    bool plugin_has_input_ = false;  // func_WndProc is handling a key or wheel message
    bool passed_back_ = false;       // the plug-in passed on what the main window forwarded
};

// The value a title shows after "縞:", if it shows one.
bool title_value(const std::string &title, int &value);

// Control identifiers the host gives its own controls in the settings window.
constexpr int ID_TRACK_FIRST = 1000;  // slider i is ID_TRACK_FIRST + i
constexpr int ID_CHECK_FIRST = 1100;  // check box i is ID_CHECK_FIRST + i
