// The settings window's title, the plug-in's only output, and both its formats.
#pragma once

#include "plugin/filter.h"

// "%s 縞:%d" in code page 932: the name and the value after the last frame measured.
#define TITLE_FINAL "%s \x8E\xC8:%d"

// "%s %d/%d 縞:%d": name, frame just measured, frame count, its value.
#define TITLE_PROGRESS "%s %d/%d \x8E\xC8:%d"

// The title last written.
extern char status_text[256];

// Formats into status_text (at most 256 bytes, byte 255 then forced to 0) and
// makes it the title of fp->hwnd.
void update_title(FILTER *fp, const char *format, ...);

// TITLE_FINAL with the descriptor's name: the value of the frame measured last.
void show_value(FILTER *fp, int value);

// TITLE_PROGRESS with the descriptor's name, while a scan runs.
void show_progress(FILTER *fp, int frame, int frame_n, int value);
