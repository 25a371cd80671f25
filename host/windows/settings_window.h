// The filter's settings window as the editor makes it: a top-level window
// owned by the main window, titled with the filter's name, one slider per
// track and one check box per check above the plug-in's own buttons. Every
// message goes to the session first (which hands it to func_WndProc), then
// the window does its own handling of its controls.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "plugin/filter.h"

// Control identifiers the host gives its own controls in the settings window.
constexpr int ID_TRACK_FIRST = 1000;  // slider i is ID_TRACK_FIRST + i
constexpr int ID_CHECK_FIRST = 1100;  // check box i is ID_CHECK_FIRST + i

class SettingsWindow {
public:
    // What the session does with the window's messages.
    class Owner {
    public:
        // The window's handle, before any message of it reaches the plug-in.
        virtual void settings_created(HWND hwnd) = 0;
        // The plug-in's handling of a message (func_WndProc); true asks for a render.
        virtual BOOL settings_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) = 0;
        // A title is being set, as WM_SETTEXT gives it (code page 932).
        virtual void title_set(const std::string &title) = 0;
        // The message has been handled; render asks for a render.
        virtual void settings_message_done(bool render) = 0;

    protected:
        ~Owner() = default;
    };

    // Creates the window for filter fp (its size, name, tracks and checks),
    // owned by owner. track and check are the host's arrays the plug-in
    // reads; the window keeps them as its controls change. With keep_title
    // (a private desktop nobody sees) the window keeps its title itself rather
    // than handing it to the window manager. Throws HostError on failure.
    SettingsWindow(const FILTER &fp, HWND owner, int *track, int *check, bool keep_title, Owner &session);
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow &) = delete;
    SettingsWindow &operator=(const SettingsWindow &) = delete;

    HWND hwnd() const { return hwnd_; }

    // What a user does in the window.
    void set_track(int i, int value);  // moves slider i
    void set_check(int i, bool on);    // sets check box i by clicking it
    LRESULT press_key(UINT vk);        // WM_KEYDOWN
    LRESULT release_key(UINT vk);      // WM_KEYUP
    void click(int control_id);        // BM_CLICK on a control

    // The title: code page 932 bytes as GetWindowTextA gives them.
    std::string title() const;

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void create_controls();

    const FILTER &fp_;
    int *track_, *check_;
    bool keep_title_;
    Owner &session_;
    HWND hwnd_ = nullptr;
    // With keep_title, the title once one has been set.
    std::optional<std::string> kept_title_;
};
