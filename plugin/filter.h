// Binary contract between the plug-in and any host that loads it: 32-bit x86
// Windows, the compiler's default alignment, __cdecl callbacks, texts in code
// page 932. The plug-in and the stand-in host both include this one header.
#pragma once

#include <windows.h>

#include "pixel.h"

struct FILTER;

struct FILTER_PROC_INFO {
    PIXEL_YC *ycp_edit;
    int w;
    int h;
    int max_w;
    int frame;
    int frame_n;
    void *editp;
};

struct EXFUNC {
    BOOL (__cdecl *is_saving)(void *editp);
    BOOL (__cdecl *set_ycp_filtering_cache_size)(FILTER *fp, int w, int h, int d, int flag);
    PIXEL_YC *(__cdecl *get_ycp_filtering_cache_ex)(FILTER *fp, void *editp, int n, int *w, int *h);
    int (__cdecl *get_frame)(void *editp);
    int (__cdecl *set_frame)(void *editp, int n);  // returns the frame made current
    BOOL (__cdecl *is_filter_active)(FILTER *fp);
    BOOL (__cdecl *is_filter_window_disp)(FILTER *fp);
};

struct FILTER {
    int flag;
    int x, y;
    char *name;
    int track_n;
    char **track_name;
    int *track_default;
    int *track_s, *track_e;
    int check_n;
    char **check_name;
    int *check_default;
    BOOL (__cdecl *func_proc)(FILTER *fp, FILTER_PROC_INFO *fpip);
    BOOL (__cdecl *func_init)(FILTER *fp);
    BOOL (__cdecl *func_exit)(FILTER *fp);
    BOOL (__cdecl *func_update)(FILTER *fp, int status);
    BOOL (__cdecl *func_WndProc)(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                 void *editp, FILTER *fp);
    int *track;
    int *check;
    void *ex_data_ptr;
    int ex_data_size;
    char *information;
    BOOL (__cdecl *func_save_start)(FILTER *fp, int s, int e, void *editp);
    BOOL (__cdecl *func_save_end)(FILTER *fp, void *editp);
    EXFUNC *exfunc;
    HWND hwnd;
    HINSTANCE dll_hinst;
    void *ex_data_def;
    BOOL (__cdecl *func_project_load)(FILTER *fp, void *editp, void *data, int size);
    BOOL (__cdecl *func_project_save)(FILTER *fp, void *editp, void *data, int *size);
};

// The plug-in's descriptor and the host's copy of it share one layout.
typedef FILTER FILTER_DLL;

// The module's only export, undecorated.
typedef FILTER_DLL *(WINAPI *GET_FILTER_TABLE)(void);

constexpr UINT WM_FILTER_INIT = WM_USER + 103;
constexpr int FILTER_FLAG_WINDOW_SIZE = 0x4000;
constexpr int FILTER_FLAG_EX_INFORMATION = 0x40000;

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(FILTER_PROC_INFO) == 28, "seven 4-byte members");
static_assert(sizeof(EXFUNC) == 28, "seven function pointers");
static_assert(sizeof(FILTER) == 4 * 30, "thirty 4-byte members");
static_assert(WM_FILTER_INIT == 1127, "WM_USER + 103");
#endif
