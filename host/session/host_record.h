// What tests and tools see of a session, and how they steer it: a record of
// every call between host and plug-in, and hooks that change the host's answers.
#pragma once

#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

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

// What the tests can read back about a session: the counts always, the lists
// only while HostOptions::record is on.
struct HostRecord {
    int renders = 0;                     // calls of func_proc
    int reentered = 0;                   // calls of func_proc made while one was running
    int image_writes = 0;                // renders during which the plug-in wrote to an image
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
