// The settings window's title, the plug-in's only output, and both its formats.
#pragma once

#include "plugin/filter.h"

// "縞:" in code page 932: what precedes the value in both formats.
#define TITLE_VALUE_MARK "\x8E\xC8:"

// "%s 縞:%d": the name and the value after the last frame measured.
#define TITLE_FINAL "%s " TITLE_VALUE_MARK "%d"

// "%s %d/%d 縞:%d": name, frame just measured, frame count, its value.
#define TITLE_PROGRESS "%s %d/%d " TITLE_VALUE_MARK "%d"

// The title last written.
extern char status_text[256];

// Formats into status_text (at most 256 bytes, byte 255 then forced to 0) and
// makes it the title of fp->hwnd.
void update_title(FILTER *fp, const char *format, ...);

// TITLE_FINAL with the descriptor's name: the value of the frame measured last.
void show_value(FILTER *fp, int value);

// TITLE_PROGRESS with the descriptor's name, while a scan runs.
void show_progress(FILTER *fp, int frame, int frame_n, int value);
