/*
 * Formats printf-style text into the one shared buffer and makes it the window title, so each
 * update replaces the last; the two show functions only choose a format and supply the
 * descriptor's name.
 */
#include "title.h"

#include <stdarg.h>
#include <stdio.h>

#include "plugin/descriptor.h"

char status_text[256];

void update_title(FILTER *fp, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(status_text, sizeof status_text, format, args);
    va_end(args);
    status_text[255] = 0;
    SetWindowTextA(fp->hwnd, status_text);
}

void show_value(FILTER *fp, int value) { update_title(fp, TITLE_FINAL, descriptor.name, value); }

void show_progress(FILTER *fp, int frame, int frame_n, int value) {
    update_title(fp, TITLE_PROGRESS, descriptor.name, frame, frame_n, value);
}
