// The end of a test program under Wine, made safe for threads still starting.
//
// Wine (8.0, seen with the 32-bit build) kills the whole process with SIGSEGV
// when the process ends while one of its threads has not finished starting:
// that thread takes the signal that ends it before its registers are set up,
// and the signal handler faults. GoogleTest on Windows starts a thread, to
// watch the calling thread's exit, the first time a thread records a
// SCOPED_TRACE or a failure; a test whose last statements do so, then returns
// from main, can die that way after every test passed.
#pragma once

// Whether thread id of this process has started and not ended.
bool thread_has_started(unsigned long thread_id);

// Returns once every other thread of this process has started (reached its
// own code) or ended. Threads that are running already do not hold it up.
// Called last, before main returns. waiting_for, if given, is called with the
// id of each thread it is about to wait for (for its test).
void wait_for_starting_threads(void (*waiting_for)(unsigned long thread_id) = nullptr);
