// Jump history, forward scan and the settings window's controls.
#pragma once

#include "plugin/filter.h"

constexpr int ID_NEXT = 1126;
constexpr int ID_PREV = 1127;
constexpr int ID_STOP = 1128;

// The navigation's state, all defined in navigation_state.cpp.

// 1 while a forward scan is requested or running, 0 otherwise: the only signal
// between the window callback and the frame callback.
extern int scan_flag;

// Ring of frame numbers that scans started from and stopped at. head is the
// slot the next entry goes into, tail the oldest entry; head == tail is empty,
// so the 64 slots hold at most 63 entries.
constexpr int HISTORY_SLOTS = 64;
extern int history[HISTORY_SLOTS];
extern int history_head;
extern int history_tail;

// No scan requested, the history empty: the state of a freshly loaded module,
// restored each time the host asks for the filter table.
void navigation_reset(void);

void history_push(int n);
void history_step_back(void *editp, FILTER *fp);

BOOL forward_scan(FILTER *fp, FILTER_PROC_INFO *fpip);

BOOL __cdecl filter_wndproc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void *editp,
                            FILTER *fp);
