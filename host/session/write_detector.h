// Writes to images the plug-in may only read. Their pages are read-only while
// it can see them, so a write faults; the detector asks the watchers whose
// image it was, makes the page writable and lets the write through, and the
// session fails the run once the plug-in has returned.
#pragma once

class WriteWatcher {
public:
    // If address lies in an image the plug-in can see, notes the write and
    // says so. Runs in the fault handler: no locks, no allocation.
    virtual bool noted_write(const void *address) = 0;

protected:
    ~WriteWatcher() = default;
};

// From now on write faults go to watcher too, until it stops watching.
void watch_writes(WriteWatcher &watcher);
void stop_watching_writes(WriteWatcher &watcher);
