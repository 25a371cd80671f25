// Ctrl-C and the other console control events: a command stops at the next
// frame boundary, its unfinished outputs go (their destructors remove them),
// and the program ends with one line and the exit code a shell gives a signal.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

// Exit codes of an interrupted run, as shell tools end on a signal (128 + its number).
constexpr int EXIT_INTERRUPTED = 130;  // Ctrl-C (SIGINT), Ctrl-Break
constexpr int EXIT_HUNG_UP = 129;      // the console closed (SIGHUP)
constexpr int EXIT_TERMINATED = 143;   // log-off or shut-down (SIGTERM)

// Thrown at a frame boundary after an interrupt; what() is the line to print,
// such as "interrupted at frame 246 of 600".
class Interrupted : public std::runtime_error {
public:
    // Notes that the run is stopping for the interrupt (see EndsAtOnce).
    explicit Interrupted(const std::string &what);
};

// Installs the handler. Until stop_at_frame_boundaries(), an interrupt ends the
// program at once with one line (nothing is written that could be left half done).
void install_interrupt_handler();

// From now on an interrupt only sets a flag that the commands look at between
// frames (stop_if_interrupted); scans running in the settings window are ended
// as a user ends one, by a key, and a window given as close is closed.
void stop_at_frame_boundaries();
void end_scans_in(HWND settings_window, HWND close = nullptr);

// An interrupt this program is told of rather than given by the system (a
// batch's session, told by the run it measures for): as if Ctrl-C came,
// with exit code code.
void interrupt_as_told(int code);

// Whether an interrupt came, and the exit code it asks for (0 if none).
bool interrupted();
int interrupt_exit_code();

// The line for an interrupt at frame `frame`, the frames before it done, of
// `count`: "interrupted at frame 246 of 600". A stream's count is only the
// frames read so far, so there it says "interrupted after frame 245 of a stream".
std::string interruption_at(int frame, int count, bool stream);
// Throws Interrupted with that line after an interrupt.
void stop_if_interrupted(int frame, int count, bool stream = false);
// The same with a line of the caller's, e.g. "interrupted while reading standard input".
void stop_if_interrupted(const std::string &what);

// While it lives, wake runs (on the handler's thread) when the first interrupt
// comes after stop_at_frame_boundaries(): for a wait that no frame boundary
// would end, such as one for a stream whose writer has gone silent.
class InterruptWatch {
public:
    explicit InterruptWatch(std::function<void()> wake);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch &) = delete;
    InterruptWatch &operator=(const InterruptWatch &) = delete;

private:
    std::function<void()> wake_;
};

// For open_clip's spooling callback: a stream being copied stops on an interrupt.
std::function<void(std::int64_t bytes)> stop_spooling_if_interrupted();

// While it lives, an interrupt ends the program at once, with the line
// "interrupted at frame N of M" for the last frame boundary the run passed
// (stop_if_interrupted), or what before the first (e.g. "interrupted while
// reading standard input"), and the files given to
// remove_if_ended_at_once gone: for a wait on the outside world that no
// thread of this process can end, such as a read from a writer that sends
// nothing (the system cannot cancel it) or a write to a pipe no one reads.
// One that starts after an interrupt the run has not begun to stop for
// ends the program at once; once it is stopping (an Interrupted was thrown),
// as it flushes what it printed, a second interrupt does.
class EndsAtOnce {
public:
    explicit EndsAtOnce(std::string what);
    ~EndsAtOnce();
    EndsAtOnce(const EndsAtOnce &) = delete;
    EndsAtOnce &operator=(const EndsAtOnce &) = delete;

private:
    std::string what_;
};

// A temporary file an EndsAtOnce wait removes before it ends the program;
// kept_after_all when it has been put in place or removed.
// kept_after_all when it has been put in place or removed: remove, run on the
// interrupt's thread, removes owner's temporary file.
void remove_if_ended_at_once(const void *owner, std::function<void()> remove);
// Runs create, which makes a temporary file and returns what removes it (or
// nothing when it made none), and registers that as remove_if_ended_at_once
// does, with no interrupt ending the program in between: a file made on one
// thread while another ends the program is never left behind.
void create_removed_if_ended_at_once(const void *owner, const std::function<std::function<void()>()> &create);
void kept_after_all(const void *owner);

// The line a run ended at once prints instead of the frame boundary it last
// passed, for a run of several clips (line must not wait for a lock; it may
// give no line at all); an empty function for that again.
void say_when_ended_at_once(std::function<std::string()> line);

// Waits for an interrupt that is already on its way: the signal has come and
// the system has started the thread that runs the handler, which has not run
// yet. Called where the end of a stream is taken as its end, since its
// writer may have ended on the same Ctrl-C a moment before this process
// heard of it.
void settle_interrupts();
