// A lock and a condition variable for threads that hand each other work many
// times a second. On Windows, the system's slim reader/writer lock and
// condition variable: this toolchain's std::mutex and std::condition_variable
// are winpthreads', whose every wake, and every wait for a lock another thread
// holds, is a round trip to the wineserver under Wine (a hand-off both ways
// measured 140 to 230 us on a busy machine), where these wait and wake on
// futexes (55 to 65 us). Elsewhere, the standard ones.
#pragma once

#include <mutex>

#ifdef _WIN32
#include <windows.h>

class SlimMutex {
public:
    SlimMutex() = default;
    SlimMutex(const SlimMutex &) = delete;
    SlimMutex &operator=(const SlimMutex &) = delete;
    void lock() { AcquireSRWLockExclusive(&lock_); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    friend class SlimCondition;
    SRWLOCK lock_ = SRWLOCK_INIT;
};

// As std::condition_variable; a wait may end without a notification.
class SlimCondition {
public:
    SlimCondition() = default;
    SlimCondition(const SlimCondition &) = delete;
    SlimCondition &operator=(const SlimCondition &) = delete;
    void wait(std::unique_lock<SlimMutex> &lock) {
        SleepConditionVariableSRW(&condition_, &lock.mutex()->lock_, INFINITE, 0);
    }
    void notify_one() { WakeConditionVariable(&condition_); }
    void notify_all() { WakeAllConditionVariable(&condition_); }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};
#else
#include <condition_variable>

using SlimMutex = std::mutex;
using SlimCondition = std::condition_variable;
#endif
