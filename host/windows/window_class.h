// The window classes of the host's own windows.
#pragma once

#include <windows.h>

// Registers class name with procedure proc for this program, unless it is
// registered already: an arrow cursor, and the dialog colour behind what the
// window does not paint.
inline void register_window_class(const char *name, WNDPROC proc) {
    WNDCLASSA wc{};
    wc.hInstance = GetModuleHandleA(nullptr);
    if (GetClassInfoA(wc.hInstance, name, &wc)) return;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassA(&wc);
}
