// GoogleTest's main for the test programs that run under Wine: as
// gtest_main's, and the end waits for threads still starting
// (tests/common/starting_threads.h).
#include <gtest/gtest.h>

#include "tests/common/starting_threads.h"

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    wait_for_starting_threads();
    return result;
}
