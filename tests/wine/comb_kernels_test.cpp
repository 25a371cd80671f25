// The kernels as the 32-bit plug-in runs them, with each image ending right at a
// page the process may not read: a load past the last sample the metric uses
// faults here, where the host's buffer may end. The differential checks of
// tests/common/comb_kernel_check.cpp are built in as well.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "host/guarded_memory.h"
#include "measure/comb_kernels.h"
#include "tests/common/comb_kernel_check.h"

namespace {

// Where the data of a block of guarded memory ends: a page that may not be read.
short *end_of(const GuardedMemory &block) {
    return reinterpret_cast<short *>(block.data() + block.size());
}

class CombKernelAtPageEnd : public ::testing::TestWithParam<const comb_kernel_info *> {};

INSTANTIATE_TEST_SUITE_P(Runnable, CombKernelAtPageEnd, ::testing::ValuesIn(runnable_kernels()),
                         [](const ::testing::TestParamInfo<const comb_kernel_info *> &info) {
                             return std::string(info.param->name);
                         });

TEST_P(CombKernelAtPageEnd, ReadsNothingPastTheLastSample) {
    const size_t most = size_t(1) << 20;  // samples; random cases need at most about 37000
    const size_t bytes = most * sizeof(short);
    const GuardedMemory cur_block(bytes, bytes), prev_block(bytes, bytes);
    ASSERT_TRUE(cur_block.ok() && prev_block.ok());
    const uint64_t base = check_seed() ^ 0x9a9e;
    int failures = 0;
    for (uint64_t i = 0; i < 1500 && failures < 5; ++i) {
        const KernelCase c = random_case(base + i);
        const size_t n = samples_read(c.h, c.pitch, c.w);
        ASSERT_LE(n, most);
        short *cur = end_of(cur_block) - (n ? n : 3), *prev = end_of(prev_block) - (n ? n : 3);
        fill_case(c, cur, prev);
        const std::string diff = compare_with_reference(*GetParam(), c, cur, prev);
        if (!diff.empty()) {
            ADD_FAILURE() << diff;
            ++failures;
        }
    }
}

}  // namespace
