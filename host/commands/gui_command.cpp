// `velthane-host gui`: a session on the desktop for a user to look at and use,
// the main window showing the frame beside the plug-in's settings window.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/system/error_text.h"
#include "host/system/interrupt.h"
#include "host/windows/main_window.h"
#include "host/outputs/output_file.h"
#include "host/outputs/png.h"
#include "host/windows/screen_capture.h"
#include "host/outputs/standard_output.h"


namespace {

constexpr int MARGIN = 16;      // from the work area's corner
constexpr int GAP = 8;          // between the two windows
constexpr int MIN_CLIENT = 320;  // narrowest main window, so the status line fits
constexpr char SLIDER_CLASS[] = "msctls_trackbar32";  // TRACKBAR_CLASSA as GetClassName gives it

int width(const RECT &r) { return r.right - r.left; }
int height(const RECT &r) { return r.bottom - r.top; }

// The main window large enough to show the clip at 1:1, or scaled down to fit
// the work area, and the settings window beside it on the right.
void place_windows(Host &host) {
    RECT work;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    HWND main = host.main_window(), settings = host.settings_window();
    RECT settings_rect;
    GetWindowRect(settings, &settings_rect);
    RECT frame{0, 0, 0, 0};  // the main window's borders and caption
    AdjustWindowRectEx(&frame, DWORD(GetWindowLongA(main, GWL_STYLE)), FALSE,
                       DWORD(GetWindowLongA(main, GWL_EXSTYLE)));
    const int room_w = width(work) - 2 * MARGIN - GAP - width(settings_rect) - width(frame);
    const int room_h = height(work) - 2 * MARGIN - height(frame) - STATUS_HEIGHT;
    const int w = host.clip().width(), h = host.clip().height();
    const RECT room{0, 0, std::max(1, std::min(w, room_w)), std::max(1, std::min(h, room_h))};
    const RECT shown = fit_picture(room, w, h);
    const int client_w = std::max(width(shown), MIN_CLIENT), client_h = height(shown) + STATUS_HEIGHT;
    const int left = work.left + MARGIN, top = work.top + MARGIN;
    SetWindowPos(main, nullptr, left, top, client_w + width(frame), client_h + height(frame),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(settings, nullptr, left + client_w + width(frame) + GAP, top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A PNG of the capture: the pixels inside the given windows, transparent elsewhere.
std::string png_of(const Capture &capture, const std::vector<RECT> &windows) {
    const int w = width(capture.area), h = height(capture.area);
    std::vector<unsigned char> rgba(size_t(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const POINT p{capture.area.left + x, capture.area.top + y};
            if (std::none_of(windows.begin(), windows.end(), [&](const RECT &r) { return PtInRect(&r, p); }))
                continue;
            const std::uint32_t c = capture.pixels[size_t(y) * w + x];
            unsigned char *out = &rgba[(size_t(y) * w + x) * 4];
            out[0] = (c >> 16) & 0xFF;
            out[1] = (c >> 8) & 0xFF;
            out[2] = c & 0xFF;
            out[3] = 0xFF;
        }
    std::string png = encode_png(rgba.data(), w, h, 4);
    if (png.empty()) throw HostError("cannot encode the screenshot");
    return png;
}

std::string window_text(HWND hwnd) {
    char text[256];
    int n = GetWindowTextA(hwnd, text, sizeof text);
    return std::string(text, size_t(std::max(n, 0)));
}

std::string window_class(HWND hwnd) {
    char name[64];
    int n = GetClassNameA(hwnd, name, sizeof name);
    return std::string(name, size_t(std::max(n, 0)));
}

// One line of the report: what, then its rectangle as x y w h in the screenshot.
void report(std::FILE *out, const std::string &what, RECT r, const RECT &origin) {
    OffsetRect(&r, -origin.left, -origin.top);
    std::fprintf(out, "%s: %ld %ld %ld %ld\n", what.c_str(), r.left, r.top, r.right - r.left,
                 r.bottom - r.top);
}

RECT client_on_screen(HWND hwnd, RECT r) {
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT *>(&r), 2);
    return r;
}

// Writes the screenshot once everything has painted, then tells where each
// part of the windows is in it and what they show.
void write_screenshot(Host &host, OutputFile &file, std::FILE *out) {
    const HWND windows[] = {host.main_window(), host.settings_window()};
    host.pump();
    for (HWND w : windows) RedrawWindow(w, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);

    RECT main_rect, settings_rect, area;
    GetWindowRect(host.main_window(), &main_rect);
    GetWindowRect(host.settings_window(), &settings_rect);
    UnionRect(&area, &main_rect, &settings_rect);
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    IntersectRect(&area, &area, &screen);
    // What a window draws reaches the display a little later (Wine hands it to
    // the X server as the thread goes idle): until the screen shows both
    // windows as they have drawn themselves, let messages run and look again.
    constexpr DWORD PATIENCE_MS = 10000;
    const DWORD start = GetTickCount();
    Capture capture = capture_screen(area);
    while (!std::all_of(std::begin(windows), std::end(windows), [&](HWND w) { return capture_shows(capture, w); })) {
        if (GetTickCount() - start > PATIENCE_MS)
            throw HostError("the screen did not show the windows as they drew themselves within " +
                            std::to_string(PATIENCE_MS / 1000) + " s (is another window over them?)");
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        host.pump();
        capture = capture_screen(area);
    }
    file.write(png_of(capture, {main_rect, settings_rect}));
    file.finish();

    std::fprintf(out, "screenshot: %dx%d\n", width(area), height(area));
    report(out, "main window", main_rect, area);
    RECT client;
    GetClientRect(host.main_window(), &client);
    report(out, "picture", client_on_screen(host.main_window(), host.main_view().picture_rect()), area);
    report(out, "status line", client_on_screen(host.main_window(), status_area(client)), area);
    report(out, "settings window", settings_rect, area);
    std::string label;
    for (HWND child = GetWindow(host.settings_window(), GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT)) {
        std::string kind = window_class(child);
        std::transform(kind.begin(), kind.end(), kind.begin(), [](char c) { return char(std::tolower(c)); });
        if (kind == "button") {
            const LONG type = GetWindowLongA(child, GWL_STYLE) & BS_TYPEMASK;
            kind = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON ? "button" : "check box";
        } else if (kind == SLIDER_CLASS) {
            kind = "slider";
        } else if (kind == "static") {
            kind = "label";
        }
        std::string text = cp932_to_utf8(window_text(child));
        if (kind == "label") label = text;
        if (kind == "slider") text = label;  // named by the label before it
        RECT r;
        GetWindowRect(child, &r);
        report(out, text.empty() ? kind : kind + " " + text, r, area);
    }
    std::fprintf(out, "frame: %d\n", host.current_frame());
    std::fprintf(out, "title: %s\n", cp932_to_utf8(host.title()).c_str());
    flush_output(out);
}

}  // namespace

int run_gui(const CommonOptions &common, const GuiOptions &options) {
    // Opened first, so that a path that cannot be written fails before any window opens.
    std::unique_ptr<OutputFile> screenshot;
    if (names_standard_output(options.screenshot))
        throw UsageError("--screenshot needs a file: standard output gets the screenshot's report");
    if (!options.screenshot.empty()) screenshot = std::make_unique<OutputFile>(options.screenshot);
    HostOptions session = host_options(common);
    session.own_desktop = false;
    Host host(open_spooled_clip(common), session);
    end_scans_in(host.settings_window(), host.main_window());  // an interrupt closes the window
    SetWindowTextW(host.main_window(), utf8_to_wide("velthane: " + host.clip().name()).c_str());
    place_windows(host);
    set_controls(host, options.settings);
    host.show_frame(0);
    for (int vk : options.keys) {
        host.press_key(UINT(vk));
        host.release_key(UINT(vk));
    }
    if (screenshot) {
        write_screenshot(host, *screenshot, stdout);
        return EXIT_DONE;
    }
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    stop_if_interrupted(host.current_frame(), host.frame_count());
    print_clip_warning(host.clip());
    return EXIT_DONE;
}
