// Everything the navigation remembers between callbacks, in one place.
#include "navigate.h"

int scan_flag;

int history[HISTORY_SLOTS];
int history_head;
int history_tail;

void navigation_reset(void) {
    scan_flag = 0;
    history_head = 0;
    history_tail = 0;
}
