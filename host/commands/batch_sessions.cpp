/*
 * Carries clips and outcomes over pipes between a batch run and its worker processes. On the run's
 * side a Session starts the process, sends clip numbers as lines and reads back one sized record
 * for each. In the worker, serve_clips queues the numbers on a reader thread, measures them on the
 * calling thread and writes the records. Session::measure waits for its record and reads without a
 * lock, so a session takes one measure at a time, while send may come from another thread
 * meanwhile. Closing the run's write end tells the worker to finish.
 */
#include "host/commands/batch_sessions.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <vector>

#include "host/commands/commands.h"
#include "host/system/error_text.h"
#include "host/system/errors.h"
#include "host/system/interrupt.h"

namespace {

// Set for the sessions.
constexpr wchar_t SESSION_VARIABLE[] = L"VELTHANE_BATCH_SESSION";

// A pipe may hand over fewer bytes than asked, so this loops until n have come. Each request is
// capped at 1 MiB, which keeps the size within a DWORD. An end of input before the last byte is a
// failure, even if some bytes were stored.
bool read_exactly(HANDLE h, char *data, std::size_t n) {
    while (n > 0) {
        DWORD got = 0;
        if (!ReadFile(h, data, DWORD(std::min<std::size_t>(n, 1 << 20)), &got, nullptr) || got == 0) return false;
        data += got;
        n -= got;
    }
    return true;
}

// Returns false once the other end of the pipe is gone; part of the bytes may have been written by
// then.
bool write_all(HANDLE h, const std::string &bytes) {
    const char *data = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        DWORD wrote = 0;
        if (!WriteFile(h, data, DWORD(std::min<std::size_t>(n, 1 << 20)), &wrote, nullptr) || wrote == 0)
            return false;
        data += wrote;
        n -= wrote;
    }
    return true;
}

// A line of at most a few dozen bytes, without its end; false at the end of the input.
bool read_line(HANDLE h, std::string &line) {
    // Read byte by byte, so that nothing after the line end is taken: the texts of an outcome
    // follow its head line in the same pipe. Bytes past the 64th are dropped but still consumed,
    // and a last line without its end counts as no line.
    line.clear();
    for (char c; read_exactly(h, &c, 1);) {
        if (c == '\n') return true;
        if (line.size() < 64) line += c;
    }
    return false;
}

// An outcome as the worker writes it: "index code n1 n2 n3" and a line end,
// then the line, the error and the warning of those sizes.
std::string encoded(std::size_t i, const Outcome &o) {
    // For clip 3 with code 0, line "abc", no error and warning "hi" the record is "3 0 3 0 2", a
    // line end, then "abchi". The sizes let the texts hold line ends of their own.
    char head[96];
    std::snprintf(head, sizeof head, "%llu %d %llu %llu %llu\n", static_cast<unsigned long long>(i), o.code,
                  static_cast<unsigned long long>(o.line.size()), static_cast<unsigned long long>(o.error.size()),
                  static_cast<unsigned long long>(o.warning.size()));
    return head + o.line + o.error + o.warning;
}

// The texts must be read in the order encoded writes them. On false, o may be partly filled and i
// is untouched.
bool decode_outcome(HANDLE h, std::size_t &i, Outcome &o) {
    std::string head;
    if (!read_line(h, head)) return false;
    unsigned long long index = 0, sizes[3] = {};
    int code = 0;
    if (std::sscanf(head.c_str(), "%llu %d %llu %llu %llu", &index, &code, &sizes[0], &sizes[1], &sizes[2]) != 5)
        return false;
    std::string *parts[3] = {&o.line, &o.error, &o.warning};
    for (int k = 0; k < 3; ++k) {
        // Bounds the size at 2 GiB before memory is set aside for it, so a garbled head line fails
        // here.
        if (sizes[k] > (std::uint64_t{1} << 31)) return false;
        parts[k]->resize(std::size_t(sizes[k]));
        if (sizes[k] && !read_exactly(h, parts[k]->data(), parts[k]->size())) return false;
    }
    i = std::size_t(index);
    o.code = code;
    return true;
}

}  // namespace

// Reads the C runtime's copy of the environment; an empty value counts as unset.
bool is_batch_session() {
    const wchar_t *session = _wgetenv(SESSION_VARIABLE);
    return session && *session;
}

int serve_clips(std::size_t count, const std::function<Outcome(std::size_t)> &measure) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    // Guards queue, ended and busy, which the reader and the measuring loop share.
    std::mutex mutex;
    std::condition_variable asked;
    std::vector<std::size_t> queue;
    bool ended = false, busy = false;
    // Its input read as it comes, so that a stop reaches a clip being measured;
    // an input that ends while one is, is the run gone: an interrupt too.
    std::thread reader([&] {
        std::string line;
        for (;;) {
            const bool more = read_line(in, line);
            // Locked only after the read, which may block for as long as the run has nothing to
            // say.
            std::unique_lock<std::mutex> lock(mutex);
            if (!more || line.rfind("stop", 0) == 0) {
                ended = true;
                const bool stop = !more ? busy : true;
                lock.unlock();
                asked.notify_all();
                // atoi skips the blank after the word: "stop 130" gives 130.
                if (stop) interrupt_as_told(more ? std::atoi(line.c_str() + 4) : EXIT_INTERRUPTED);
                if (!more) return;
                continue;
            }
            queue.push_back(std::size_t(std::strtoull(line.c_str(), nullptr, 10)));
            lock.unlock();
            asked.notify_all();
        }
    });
    reader.detach();  // it may wait in a read no thread can end; the process ends it
    say_when_ended_at_once([] { return std::string(); });  // the run says what happened
    for (;;) {
        std::size_t i;
        {
            std::unique_lock<std::mutex> lock(mutex);
            asked.wait(lock, [&] { return !queue.empty() || ended; });
            // Clips still queued when the input ends are measured first, unless there was an
            // interrupt.
            if (queue.empty() || interrupted()) return interrupt_exit_code();
            i = queue.front();
            queue.erase(queue.begin());
            // Set under the same lock that takes the clip off the queue, so the reader sees a clip
            // either waiting or being measured.
            busy = true;
        }
        if (i >= count) return EXIT_BAD_INPUT;
        Outcome outcome;
        try {
            outcome = measure(i);
        } catch (const Interrupted &) {
            return interrupt_exit_code();
        }
        if (!write_all(out, encoded(i, outcome))) return EXIT_BAD_INPUT;
        std::lock_guard<std::mutex> lock(mutex);
        busy = false;
    }
}


// Made one at a time: each session's ends of its pipes are inherited only by it.
Session::Session() {
        static std::mutex making;
        std::lock_guard<std::mutex> lock(making);
        SetEnvironmentVariableW(SESSION_VARIABLE, L"1");
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        HANDLE their_in = nullptr, their_out = nullptr, their_err = nullptr;
        if (!CreatePipe(&their_in, &to_, &inherited, 0) || !CreatePipe(&from_, &their_out, &inherited, 0))
            fail("cannot make the pipes to a session");
        // The run's own ends must not be inherited: a worker holding the write end of its own
        // input would never see that input end.
        SetHandleInformation(to_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(from_, HANDLE_FLAG_INHERIT, 0);
        const HANDLE self = GetCurrentProcess();
        // An inheritable duplicate, so that the worker shares this process's standard error while
        // the original handle stays as it is.
        DuplicateHandle(self, GetStdHandle(STD_ERROR_HANDLE), self, &their_err, 0, TRUE, DUPLICATE_SAME_ACCESS);
        wchar_t program[32768];
        const DWORD length = GetModuleFileNameW(nullptr, program, DWORD(std::size(program)));
        // Copied into a string of its own because CreateProcessW may write to the command line it
        // is given.
        std::wstring command = GetCommandLineW();
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = their_in;
        start.hStdOutput = their_out;
        start.hStdError = their_err;
        PROCESS_INFORMATION made{};
        // A length equal to the buffer's size means that the program's path was cut off.
        const BOOL ok = length > 0 && length < std::size(program) &&
                        CreateProcessW(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                       &start, &made);
        // Kept across the CloseHandle calls, which may change the last error, and put back for
        // fail to report.
        const DWORD error = GetLastError();
        // The worker has its own copies now. If the run kept their_out open, reading from_ would
        // not end when the worker dies.
        CloseHandle(their_in);
        CloseHandle(their_out);
        if (their_err) CloseHandle(their_err);
        if (!ok) {
            SetLastError(error);
            fail("cannot start a session");
        }
        CloseHandle(made.hThread);
        process_ = made.hProcess;
}
// Ends the worker's input but does not wait for the process; wait does that.
Session::~Session() {
    finish();
    if (from_) CloseHandle(from_);
    if (process_) CloseHandle(process_);
}

// An outcome for another clip than the one asked for counts as a failure too.
bool Session::measure(std::size_t i, Outcome &outcome) {
        if (!send(std::to_string(i) + "\n")) return false;
        std::size_t got = 0;
        return decode_outcome(from_, got, outcome) && got == i;
}

// The lock keeps a stop from another thread from mixing with a clip number, and to_ from being
// closed during a write.
bool Session::send(const std::string &line) {
        std::lock_guard<std::mutex> lock(sending_);
        return to_ && write_all(to_, line);
}

// Its input ended: it finishes and ends.
void Session::finish() {
        std::lock_guard<std::mutex> lock(sending_);
        if (to_) CloseHandle(to_);
        // Cleared so that a second finish does nothing and a later send returns false.
        to_ = nullptr;
}

// The input has to end first: a worker waiting for its next clip would otherwise never exit, nor
// would this return.
DWORD Session::wait() {
        finish();
        WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return code;
}

// For the constructor only: the destructor does not run when that throws, so the pipe ends are
// closed here. The reason is read first, before CloseHandle can change the last error.
void Session::fail(const std::string &what) {
        const std::string reason = error_text(GetLastError());
        if (to_) CloseHandle(to_);
        if (from_) CloseHandle(from_);
        throw HostError(what + " (" + reason + ")");
}

