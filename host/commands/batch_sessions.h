// The sessions of a batch, each in a host process of its own. The plug-in
// keeps its state in its module, which a process loads once, and sessions on
// threads of one process wait on each other inside Wine (in bench/batch.sh,
// twenty clips took 1.3 to 1.6 times as long as in as many processes). A
// session is this program again, with the same command line and
// VELTHANE_BATCH_SESSION set: it reads the number of a clip from standard
// input, measures it and writes what came of it to standard output, until its
// input ends; "stop CODE" is an interrupt the run had, and an input that ends
// while a clip is measured is the run gone, an interrupt too.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

// What came of one clip.
struct Outcome {
    bool done = false;  // the run's own note: the outcome is in
    int code = 0;
    std::string line;     // for standard output (a line of text or of JSON)
    std::string error;    // one line for standard error, or empty
    std::string warning;  // the clip's own warning, or empty
};

// Whether this process is a session of a batch.
bool is_batch_session();

// A session's part: each clip the run asks for through measure, of clips
// 0 .. count - 1, until the run's input ends; the process's exit code.
int serve_clips(std::size_t count, const std::function<Outcome(std::size_t)> &measure);

// The run's side of one session: the process and the pipes to it.
class Session {
public:
    // Starts it; throws HostError when it cannot.
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Measures clip i; false when the session ended without its outcome.
    bool measure(std::size_t i, Outcome &outcome);
    // A line to it ("stop 130"), from any thread; false when it has gone.
    bool send(const std::string &line);
    // Ends its input, then waits for it to end; its exit code.
    DWORD wait();

private:
    [[noreturn]] void fail(const std::string &what);
    void finish();

    HANDLE to_ = nullptr, from_ = nullptr, process_ = nullptr;
    std::mutex sending_;
};
