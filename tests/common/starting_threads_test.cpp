#include "tests/common/starting_threads.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

DWORD WINAPI signal_and_wait(void *param) {
    HANDLE *events = static_cast<HANDLE *>(param);
    SetEvent(events[0]);                         // running its own code
    WaitForSingleObject(events[1], INFINITE);   // until told to end
    return 0;
}

// A thread counts as started from the moment its own code can run until it
// has ended; a thread created suspended has not started.
TEST(StartingThreads, AThreadHasStartedFromItsOwnCodeUntilItEnds) {
    HANDLE events[] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, signal_and_wait, events, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread_has_started(id)) << "suspended";
    ResumeThread(thread);
    WaitForSingleObject(events[0], INFINITE);
    EXPECT_TRUE(thread_has_started(id)) << "running";
    SetEvent(events[1]);
    WaitForSingleObject(thread, INFINITE);
    EXPECT_FALSE(thread_has_started(id)) << "ended";
    EXPECT_TRUE(thread_has_started(GetCurrentThreadId())) << "this thread";
    CloseHandle(thread);
    for (HANDLE e : events) CloseHandle(e);
}

// The wait returns with running threads still running, and waits for a
// thread that has not started: resumed only once the wait is for it, that
// thread has started by the time the wait returns.
HANDLE to_resume = nullptr;
DWORD to_resume_id = 0;
std::atomic<bool> waited_for_it{false};

void resume_when_waited_for(unsigned long id) {
    if (id != to_resume_id) return;
    waited_for_it = true;
    ResumeThread(to_resume);
}

TEST(StartingThreads, TheWaitHoldsForThreadsStillToStartOnly) {
    HANDLE events[] = {CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    DWORD running_id = 0;
    HANDLE running = CreateThread(nullptr, 0, signal_and_wait, events, 0, &running_id);
    ASSERT_NE(running, nullptr);
    WaitForSingleObject(events[0], INFINITE);
    to_resume = CreateThread(nullptr, 0, signal_and_wait, events, CREATE_SUSPENDED, &to_resume_id);
    ASSERT_NE(to_resume, nullptr);

    wait_for_starting_threads(resume_when_waited_for);
    EXPECT_TRUE(waited_for_it.load()) << "returned without waiting for the suspended thread";
    if (!waited_for_it) ResumeThread(to_resume);
    EXPECT_TRUE(thread_has_started(to_resume_id)) << "returned before the resumed thread started";
    EXPECT_TRUE(thread_has_started(running_id)) << "the running thread ended";

    SetEvent(events[1]);
    for (HANDLE t : {running, to_resume}) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    for (HANDLE e : events) CloseHandle(e);
}

}  // namespace
