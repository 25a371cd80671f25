#include "navigate.h"

namespace {
int slot_before(int slot) { return (slot + HISTORY_SLOTS - 1) % HISTORY_SLOTS; }
}  // namespace

void history_push(int n) {
    history[history_head] = n;
    history_head = (history_head + 1) % HISTORY_SLOTS;
    if (history_head == history_tail) history_tail = (history_tail + 1) % HISTORY_SLOTS;  // full: drop the oldest
}

// Lands on the newest entry before the current frame, forgetting it and every
// newer one; never removes the oldest entry, and lands on it when no entry lies
// before the current frame. An empty history goes to frame 0.
void history_step_back(void *editp, FILTER *fp) {
    EXFUNC *host = fp->exfunc;
    if (history_head == history_tail) {
        host->set_frame(editp, 0);
        return;
    }
    int c;
    for (;;) {
        c = history[slot_before(history_head)];
        if (history_head == (history_tail + 1) % HISTORY_SLOTS) break;
        history_head = slot_before(history_head);
        if (c < host->get_frame(editp)) break;
    }
    host->set_frame(editp, c);
}
