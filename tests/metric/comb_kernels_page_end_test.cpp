// The kernels as the 32-bit plug-in runs them, with each image ending right at a
// page the process may not read: a load past the last sample the metric uses
// faults here, where the host's buffer may end. The differential checks of
// tests/common/comb_kernel_check.cpp are built in as well.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "measure/comb_kernels.h"
#include "tests/common/comb_kernel_check.h"

namespace {

// At least `bytes` of readable memory followed by a page that may not be read.
struct GuardedBlock {
    char *base = nullptr;
    short *end = nullptr;  // the first byte of the inaccessible page
    explicit GuardedBlock(size_t bytes) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        const size_t page = info.dwPageSize, size = (bytes + page - 1) / page * page + page;
        base = static_cast<char *>(
            VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old;
        if (base && VirtualProtect(base + size - page, page, PAGE_NOACCESS, &old))
            end = reinterpret_cast<short *>(base + size - page);
    }
    ~GuardedBlock() {
        if (base) VirtualFree(base, 0, MEM_RELEASE);
    }
    GuardedBlock(const GuardedBlock &) = delete;
    GuardedBlock &operator=(const GuardedBlock &) = delete;
};

class CombKernelAtPageEnd : public ::testing::TestWithParam<const comb_kernel_info *> {};

INSTANTIATE_TEST_SUITE_P(Runnable, CombKernelAtPageEnd, ::testing::ValuesIn(runnable_kernels()),
                         [](const ::testing::TestParamInfo<const comb_kernel_info *> &info) {
                             return std::string(info.param->name);
                         });

TEST_P(CombKernelAtPageEnd, ReadsNothingPastTheLastSample) {
    const size_t most = size_t(1) << 20;  // samples; random cases need at most about 37000
    const GuardedBlock cur_block(most * sizeof(short)), prev_block(most * sizeof(short));
    ASSERT_TRUE(cur_block.end && prev_block.end);
    const uint64_t base = check_seed() ^ 0x9a9e;
    int failures = 0;
    for (uint64_t i = 0; i < 1500 && failures < 5; ++i) {
        const KernelCase c = random_case(base + i);
        const size_t n = samples_read(c.h, c.pitch, c.w);
        ASSERT_LE(n, most);
        short *cur = cur_block.end - (n ? n : 3), *prev = prev_block.end - (n ? n : 3);
        fill_case(c, cur, prev);
        const std::string diff = compare_with_reference(*GetParam(), c, cur, prev);
        if (!diff.empty()) {
            ADD_FAILURE() << diff;
            ++failures;
        }
    }
}

}  // namespace
