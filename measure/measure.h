// The frame callback and the title it writes.
#pragma once

#include "plugin/filter.h"
#include "comb.h"

// "%s 縞:%d" in code page 932: the name and the value after the last frame measured.
#define TITLE_FINAL "%s \x8E\xC8:%d"

// The settings window's title, the plug-in's only output.
extern char status_text[256];

// Formats into status_text (at most 256 bytes, byte 255 then forced to 0) and
// makes it the title of fp->hwnd.
void update_title(FILTER *fp, const char *format, ...);

BOOL __cdecl filter_proc(FILTER *fp, FILTER_PROC_INFO *fpip);
